// The icon compiled into the window library: present in a program that links it, although no code
// of the library calls into the resource (a static library's unreferenced object would be dropped).
#include <gtest/gtest.h>

#include <QImage>

TEST(IconResource, LinkedIntoEveryProgramOfTheWindowLibrary) {
  QImage icon(QStringLiteral(":/icons/velmora.png"));
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.size(), QSize(128, 128));
  EXPECT_TRUE(icon.hasAlphaChannel());
}

; All 1024 words of program memory, each a different instruction (retlw with the word's own
; address), so that a run writes every location once, 8 words to a record.
	list	p=16f84, r=dec
	#include <p16f84.inc>

	org	0x000
; gpasm lets a while loop run at most 256 times: 8 blocks of 128 words.
block = 0
	while block < 8
word = 0
	while word < 128
	retlw	(block * 128 + word) & 0xFF
word += 1
	endw
block += 1
	endw

	end

; Two words at the ends of program memory and nothing between: a run is almost all Increment
; Address messages (1,023 between the words, 7 more to the configuration word: 1,030), so that
; what every message waits beyond its line time shows.
	list	p=16f84, r=dec
	#include <p16f84.inc>

	org	0x000
	retlw	0x00
	org	0x3FF
	retlw	0xFF

	end

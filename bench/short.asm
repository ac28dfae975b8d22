; A short program of three full records (24 words), for runs that are stopped part-way: one run
; takes about two seconds and passes through every phase.
	list	p=16f84, r=dec
	#include <p16f84.inc>

	org	0x000
word = 0
	while word < 24
	retlw	word
word += 1
	endw

	end

; 12 program words, 6 data EEPROM bytes and 4 ID words: each phase of a run long enough to be cut
; short part-way by a signal.
	list	p=16f84, r=dec
	__idlocs 0x1234
	org	0x000
n = 0
	while n < 12
	retlw	n
n += 1
	endw
	; EEPROM address 12 on (gpasm 1.4 puts a de after org 0x2100 + n at byte address 0x4200 + n),
	; right after the counter's last word: one increment, not the 53 that wrap it round to 0.
	org	0x2118
	de	0x11, 0x22, 0x33, 0x44, 0x55, 0x66
	end

; A small 16F84 program as users write them: a reset jump, an interrupt routine, a main loop,
; a table that fills more than one record, two words at the top of program memory, and the
; configuration word, ID locations and data EEPROM bytes that every real file carries.
	include	<p16f84.inc>
	errorlevel	-302

	__config	_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF
	__idlocs	0x1234

	org	0x000
	goto	main

	org	0x004
isr	bcf	INTCON, T0IF
	retfie
main	bsf	STATUS, RP0
	clrf	TRISB
	bcf	STATUS, RP0
	movlw	0x8C
	movwf	PORTB
loop	comf	PORTB, f
	goto	loop

	org	0x010
table	addwf	PCL, f
	retlw	0
	retlw	1
	retlw	2
	retlw	3
	retlw	4
	retlw	5
	retlw	6
	retlw	7
	retlw	8
	retlw	9

	org	0x3FE
	dw	0x3FFF, 0x0000

	org	0x2100
	de	0x01, 0x02, 0x03, 0xFF

	end

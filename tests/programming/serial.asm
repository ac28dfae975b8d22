; A program that keeps room for its serial number where its firmware reads it: a table of two
; RETLW words fetched by a computed call, and two data EEPROM bytes after a calibration byte.
	include	<p16f84.inc>

	__config	_XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF

	org	0x000
	goto	main
main	movlw	HIGH serial
	movwf	PCLATH
	movlw	0
	call	serial		; the low byte
	movwf	PORTB
	movlw	1
	call	serial		; the high byte
	movwf	PORTB
	goto	main

	org	0x3EF
serial	addwf	PCL, f
	retlw	0		; filled in when each chip is programmed
	retlw	0

	org	0x2100
	de	0x5A, 0xFF, 0xFF

	end

; Data EEPROM given as words rather than with "de": gpasm writes each word whole at 0x2100 and
; up, and the EEPROM's second byte cannot hold 0x3412.
	include	<p16f84.inc>

	org	0x000
	goto	$

	org	0x2100
	dw	0x0012, 0x3412

	end

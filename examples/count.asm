; Counts in binary on the eight LEDs of PORTB, one step about every 200 ms with a 4 MHz crystal.
; The ID locations carry a version number, and the data EEPROM holds the step at power-up.
	list	p=16f84, r=dec
	#include <p16f84.inc>
	__config _XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF
	__idlocs 0x0102

	cblock	0x0C
		Count, Outer, Inner
	endc

	org	0x000
	goto	Start

	org	0x005
Start:
	bsf	STATUS, RP0
	clrf	TRISB ^ 0x80		; all of PORTB outputs
	bcf	STATUS, RP0
	clrf	EEADR			; the first step comes from EEPROM byte 0
	bsf	STATUS, RP0
	bsf	EECON1 ^ 0x80, RD
	bcf	STATUS, RP0
	movf	EEDATA, W
	movwf	Count
Loop:
	movf	Count, W
	movwf	PORTB
	incf	Count, F
	call	Delay
	goto	Loop

; About 200 ms: 256 x 256 passes of a 3-cycle inner loop at 1 us a cycle.
Delay:
	clrf	Outer
DelayOuter:
	clrf	Inner
DelayInner:
	decfsz	Inner, F
	goto	DelayInner
	decfsz	Outer, F
	goto	DelayOuter
	return

	org	0x2100
	de	0x00, 0x55

	end

; Blinks an LED on RB0 (through a resistor to ground), about twice a second with a 4 MHz crystal.
	list	p=16f84, r=dec
	#include <p16f84.inc>
	__config _XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF

	cblock	0x0C
		Outer, Middle, Inner
	endc

	org	0x000
	goto	Start

	org	0x005
Start:
	bsf	STATUS, RP0
	movlw	b'11111110'		; RB0 an output, the rest inputs
	movwf	TRISB ^ 0x80
	bcf	STATUS, RP0
	clrf	PORTB
Loop:
	movlw	b'00000001'
	xorwf	PORTB, F		; toggle RB0
	call	Delay
	goto	Loop

; About 250 ms: 2 x 125 x 250 passes of a 4-cycle inner loop at 1 us a cycle.
Delay:
	movlw	2
	movwf	Outer
DelayOuter:
	movlw	125
	movwf	Middle
DelayMiddle:
	movlw	250
	movwf	Inner
DelayInner:
	nop
	decfsz	Inner, F
	goto	DelayInner
	decfsz	Middle, F
	goto	DelayMiddle
	decfsz	Outer, F
	goto	DelayOuter
	return

	end

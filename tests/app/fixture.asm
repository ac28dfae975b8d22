; A small program with everything gpasm puts into a HEX file for this chip: code in two
; places, the configuration word, ID locations and data EEPROM bytes.
        list    p=16f84
        #include <p16f84.inc>

        __config _HS_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF
        __idlocs 0x1234

        org     0x000
        goto    start

        org     0x004
isr     retfie

start   bsf     STATUS, RP0
        clrf    TRISB
        bcf     STATUS, RP0
        movlw   0x55
        movwf   PORTB
loop    incf    PORTB, f
        call    wait
        goto    loop

        org     0x020
wait    movlw   0xFF
        movwf   0x0C
again   decfsz  0x0C, f
        goto    again
        return

        org     0x2100
        de      0x01, 0x02, 0x03
        end

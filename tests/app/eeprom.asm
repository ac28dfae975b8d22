; ID locations and data EEPROM bytes at its first addresses, in its middle and at its end, beside a
; few program words and a configuration word: everything a run writes, in a file gpasm made.
        list    p=16f84
        #include <p16f84.inc>

        __config _XT_OSC & _WDT_OFF & _PWRTE_ON & _CP_OFF
        __idlocs 0x1234

        org     0x000
        goto    start
start   movlw   0x55
        movwf   PORTB
        goto    start

        org     0x2100
        de      0xA0, 0xA1, 0xA2
        ; gpasm 1.4 puts a de after org 0x2100 + n at byte address 0x4200 + n: this is EEPROM
        ; address 31. It refuses org above 0x213F, so address 63 comes after it in one run of
        ; bytes, the erased value between.
        org     0x213E
        de      0x5F
        de      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
        de      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
        de      0x7E
        end

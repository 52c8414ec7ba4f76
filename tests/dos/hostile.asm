; HOSTILE.COM: surroundings that the DOS stage runs the tool in, one a run.
;   HOSTILE S  stays resident with a timer (int 8) hook that uses
;              DEEP_STACK_BYTES of stack below its SS:SP, then chains
;   HOSTILE O  the same with OVERRUN_BYTES, more than KOBALUX's 16 KiB stack,
;              only where the stack's first word is KOBALUX's guard (so
;              only under KOBALUX; SP wraps round within the segment)
;   HOSTILE A  puts the master PIC in automatic-EOI mode, where no IRQ is
;              ever marked in service
;   HOSTILE I  stays resident with an IRQ 5 handler that never sends EOI,
;              raises IRQ 5 once through the Sound Blaster's DSP (at 220h,
;              IRQ 5), masks it again as it was and prints "irq5=1" when it
;              is left in service, else "irq5=0"
; Status 1 for a command it doesn't know or an IRQ that never came.
; Assemble: nasm -f bin -o HOSTILE.COM hostile.asm
cpu 386
bits 16
org 0x100

DOS             equ 0x21
DOS_PRINT       equ 0x09            ; the '$'-ended text at DS:DX
DOS_SET_VECTOR  equ 0x25
DOS_GET_VECTOR  equ 0x35
DOS_KEEP        equ 0x31            ; stay resident, DX paragraphs
DOS_EXIT        equ 0x4C
PSP_SIZE        equ 0x100
COMMAND_TAIL    equ 0x81            ; its text, in the program's segment prefix
LOWER_CASE_BIT  equ 0x20
TIMER_VECTOR    equ 0x08
IRQ5_VECTOR     equ 0x0D
IRQ5_BIT        equ 1 << 5
DEEP_STACK_BYTES equ 2600
OVERRUN_BYTES   equ 17000
KOBALUX_GUARD   equ 0x5AA5
DEEP_PATTERN    equ 0xC3C3
PIC1_COMMAND    equ 0x20
PIC1_DATA       equ 0x21            ; the mask register, and ICW2-ICW4
ICW1_CASCADE_ICW4 equ 0x11          ; edge-triggered, cascaded, ICW4 follows
ICW2_BIOS_BASE  equ 0x08            ; IRQ 0-7 at vectors 08h-0Fh
ICW3_SLAVE_ON_2 equ 0x04
ICW4_8086_AEOI  equ 0x03
PIC_READ_ISR    equ 0x0B
PIC_READ_IRR    equ 0x0A
DSP_RESET       equ 0x226
DSP_READ        equ 0x22A
DSP_WRITE       equ 0x22C           ; bit 7 of a read: busy
DSP_READ_READY  equ 0x22E           ; bit 7: data to read; a read acknowledges the 8-bit IRQ
DSP_BIT         equ 0x80            ; the bit of DSP_WRITE and DSP_READ_READY
DSP_READY_BYTE  equ 0xAA            ; what a reset DSP gives
DSP_RAISE_IRQ   equ 0xF2            ; raise the 8-bit IRQ once
WAIT_LOOPS      equ 0xFFFF          ; a deadline for each wait on the hardware
BIOS_DATA       equ 0x40
TICKS_OFFSET    equ 0x6C
IRQ_WAIT_TICKS  equ 9               ; half a second

start:
        mov si, COMMAND_TAIL
.blank:
        lodsb
        cmp al, ' '
        je .blank
        and al, ~LOWER_CASE_BIT
        mov word [deep_bytes], DEEP_STACK_BYTES
        cmp al, 'S'
        je deep_stack
        mov word [deep_bytes], OVERRUN_BYTES
        mov byte [under_guard_only], 1
        cmp al, 'O'
        je deep_stack
        cmp al, 'A'
        je automatic_eoi
        cmp al, 'I'
        je irq_in_service
        mov al, 1
        jmp quit

deep_stack:
        mov ax, (DOS_GET_VECTOR << 8) | TIMER_VECTOR
        int DOS
        mov [old_timer], bx
        mov [old_timer + 2], es
        mov dx, deep_timer
        mov ax, (DOS_SET_VECTOR << 8) | TIMER_VECTOR
        int DOS
        jmp stay_resident

automatic_eoi:
        cli
        in al, PIC1_DATA
        mov ah, al
        mov al, ICW1_CASCADE_ICW4
        out PIC1_COMMAND, al
        mov al, ICW2_BIOS_BASE
        out PIC1_DATA, al
        mov al, ICW3_SLAVE_ON_2
        out PIC1_DATA, al
        mov al, ICW4_8086_AEOI
        out PIC1_DATA, al
        mov al, ah                          ; the mask as it was
        out PIC1_DATA, al
        sti
        xor al, al
        jmp quit

irq_in_service:
        mov dx, no_eoi
        mov ax, (DOS_SET_VECTOR << 8) | IRQ5_VECTOR
        int DOS
        mov dx, DSP_RESET
        mov al, 1
        out dx, al
        in al, dx                           ; a few microseconds
        in al, dx
        in al, dx
        xor al, al
        out dx, al
        mov dx, DSP_READ_READY
        mov cx, WAIT_LOOPS
.reset:
        in al, dx
        test al, DSP_BIT
        loopz .reset
        mov dx, DSP_READ
        in al, dx
        cmp al, DSP_READY_BYTE
        jne .failed
        in al, PIC1_DATA
        mov [old_mask], al
        and al, ~IRQ5_BIT
        out PIC1_DATA, al
        mov dx, DSP_WRITE
        mov cx, WAIT_LOOPS
.busy:
        in al, dx
        test al, DSP_BIT
        loopnz .busy
        mov al, DSP_RAISE_IRQ
        out dx, al
        push ds
        mov ax, BIOS_DATA
        mov ds, ax
        mov bx, [TICKS_OFFSET]
.wait:
        cmp byte [cs:irq_seen], 0
        jne .seen
        mov ax, [TICKS_OFFSET]
        sub ax, bx
        cmp ax, IRQ_WAIT_TICKS
        jb .wait
        pop ds
.failed:
        mov dx, text_not_in_service
        mov ah, DOS_PRINT
        int DOS
        mov al, 1
        jmp quit
.seen:
        pop ds
        cli
        mov al, [old_mask]                  ; masked again, and still in service
        out PIC1_DATA, al
        mov al, PIC_READ_ISR
        out PIC1_COMMAND, al
        in al, PIC1_COMMAND
        mov ah, al
        mov al, PIC_READ_IRR
        out PIC1_COMMAND, al
        sti
        mov dx, text_in_service
        test ah, IRQ5_BIT
        jnz .print
        mov dx, text_not_in_service
.print:
        mov ah, DOS_PRINT
        int DOS
        jmp stay_resident

stay_resident:
        mov dx, (resident_end - $$ + PSP_SIZE + 15) / 16
        mov ax, DOS_KEEP << 8
        int DOS

quit:
        mov ah, DOS_EXIT
        int DOS

; The resident part.

; The timer: writes deep_bytes below its stack, then the BIOS's handler.
deep_timer:
        push ax
        push cx
        push di
        push es
        cmp byte [cs:under_guard_only], 0
        je .deep
        cmp word [ss:0], KOBALUX_GUARD
        jne .done
.deep:
        mov cx, [cs:deep_bytes]
        sub sp, cx
        mov di, sp
        mov ax, ss
        mov es, ax
        shr cx, 1
        mov ax, DEEP_PATTERN
        cld
        rep stosw
        add sp, [cs:deep_bytes]
.done:
        pop es
        pop di
        pop cx
        pop ax
        jmp far [cs:old_timer]

; IRQ 5: the card acknowledged, and no EOI, so the PIC keeps it in service.
no_eoi:
        push ax
        push dx
        mov dx, DSP_READ_READY
        in al, dx
        mov byte [cs:irq_seen], 1
        pop dx
        pop ax
        iret

old_timer       dd 0
deep_bytes      dw 0
under_guard_only db 0
irq_seen        db 0
resident_end:

old_mask            db 0
text_in_service     db 'irq5=1', 13, 10, '$'
text_not_in_service db 'irq5=0', 13, 10, '$'

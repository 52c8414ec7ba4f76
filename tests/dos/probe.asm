; PROBE.COM: what the DOS stage reads from the machine between runs of the
; tool, one command a run, its answer on standard output with CR LF.
;   PROBE T    the BIOS tick count (0040:006C), in decimal
;   PROBE X    the XMS driver's largest free block and total free memory in
;              KiB and whether A20 is on, then the PICs' masks (master,
;              slave) and the vectors that the tool sets, in hex:
;              "free=L/T a20=0 masks=B8FF 1b=F000:FF53 23=... 24=..."
;   PROBE B n  stays resident and, n timer ticks later, calls int 1Bh once,
;              as the BIOS keyboard handler does for Ctrl-Break
; Assemble: nasm -f bin -o PROBE.COM probe.asm
cpu 386
bits 16
org 0x100

TICKS_OFFSET    equ 0x6C            ; in the BIOS data segment
BIOS_DATA       equ 0x40
TIMER_VECTOR    equ 0x08
BREAK_VECTOR    equ 0x1B
DOS_BREAK_VECTOR equ 0x23
CRITICAL_VECTOR equ 0x24
PIC1_DATA       equ 0x21                ; the masks
PIC2_DATA       equ 0xA1

start:
        mov si, 0x81                        ; the command tail
        call skip_blanks
        cmp al, 'T'
        je ticks
        cmp al, 'X'
        je xms
        cmp al, 'B'
        je break_later
        mov al, 1
        jmp quit

ticks:
        push ds
        mov ax, BIOS_DATA
        mov ds, ax
        mov eax, [TICKS_OFFSET]
        pop ds
        call print_decimal
        jmp newline_and_quit

xms:
        mov ax, 0x4300
        int 0x2F
        cmp al, 0x80
        jne .none
        mov ax, 0x4310
        int 0x2F
        mov [xms_entry], bx
        mov [xms_entry + 2], es
        mov dx, text_free
        call print_string
        mov ah, 0x08                        ; AX largest block, DX total, KiB
        call far [xms_entry]
        push dx
        movzx eax, ax
        call print_decimal
        mov dl, '/'
        call print_char
        pop ax
        movzx eax, ax
        call print_decimal
        mov dx, text_a20
        call print_string
        mov ah, 0x07                        ; AX = 1 when A20 is on
        call far [xms_entry]
        movzx eax, ax
        call print_decimal
        jmp .machine
.none:
        mov dx, text_no_xms
        call print_string
.machine:
        mov dx, text_masks
        call print_string
        in al, PIC1_DATA
        mov ah, al
        in al, PIC2_DATA
        call print_hex_word
        mov bl, BREAK_VECTOR
        call print_vector
        mov bl, DOS_BREAK_VECTOR
        call print_vector
        mov bl, CRITICAL_VECTOR
        call print_vector
        jmp newline_and_quit

; Prints " NN=SSSS:OOOO" for the vector in BL.
print_vector:
        mov dl, ' '
        call print_char
        mov al, bl
        call print_hex_byte
        mov dl, '='
        call print_char
        movzx bx, bl
        shl bx, 2
        push es
        xor ax, ax
        mov es, ax
        mov si, [es:bx]
        mov ax, [es:bx + 2]
        pop es
        call print_hex_word
        mov dl, ':'
        call print_char
        mov ax, si
        jmp print_hex_word

break_later:
        inc si
        call skip_blanks
        xor ecx, ecx
.digit:
        lodsb
        sub al, '0'
        jb .counted
        cmp al, 9
        ja .counted
        imul cx, cx, 10
        movzx ax, al
        add cx, ax
        jmp .digit
.counted:
        mov [ticks_left], cx
        mov ax, 0x3500 | TIMER_VECTOR
        int 0x21
        mov [old_timer], bx
        mov [old_timer + 2], es
        mov dx, on_timer
        mov ax, 0x2500 | TIMER_VECTOR
        int 0x21
        mov dx, (resident_end - start + 0x100 + 15) / 16
        mov ax, 0x3100
        int 0x21

; The resident part: the BIOS's timer handler first, then the count.
on_timer:
        pushf
        call far [cs:old_timer]
        cmp word [cs:ticks_left], 0
        je .done
        dec word [cs:ticks_left]
        jnz .done
        int BREAK_VECTOR
.done:
        iret

old_timer       dd 0
ticks_left      dw 0
resident_end:

; Returns in AL the first character at DS:SI that is not a blank, upper case.
skip_blanks:
        lodsb
        cmp al, ' '
        je skip_blanks
        cmp al, 9
        je skip_blanks
        dec si
        and al, 0xDF
        ret

; Prints EAX in decimal.
print_decimal:
        mov ebx, 10
        xor cx, cx
.divide:
        xor edx, edx
        div ebx
        push dx
        inc cx
        test eax, eax
        jnz .divide
.print:
        pop dx
        add dl, '0'
        push cx
        call print_char
        pop cx
        loop .print
        ret

; Prints AX, then AL alone, in hex.
print_hex_word:
        push ax
        mov al, ah
        call print_hex_byte
        pop ax
print_hex_byte:
        push ax
        shr al, 4
        call .digit
        pop ax
        and al, 0x0F
.digit:
        add al, '0'
        cmp al, '9'
        jbe .print
        add al, 'A' - '9' - 1
.print:
        mov dl, al
        jmp print_char

print_char:
        mov ah, 0x02
        int 0x21
        ret

; Prints the '$'-ended text at DS:DX.
print_string:
        mov ah, 0x09
        int 0x21
        ret

newline_and_quit:
        mov dx, text_newline
        call print_string
        xor al, al
quit:
        mov ah, 0x4C
        int 0x21

xms_entry       dd 0
text_free       db 'free=$'
text_a20        db ' a20=$'
text_no_xms     db 'no XMS$'
text_masks      db ' masks=$'
text_newline    db 13, 10, '$'

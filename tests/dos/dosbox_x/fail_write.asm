; FAILWR.COM: a resident program that gives the next write to a file a
; critical error, as DOS does for a write-protected disk: it asks the running
; program's INT 24h handler and, on Fail, ends the call with error 83 (fail
; on INT 24h). Any other answer lets the write through, and so does a
; program that kept the shell's INT 24h handler: what is tested is the
; program's own answer. Later writes pass.
; Assemble: nasm -f bin -o FAILWR.COM fail_write.asm
org 0x100
        jmp install

old_int21       dd 0
shell_int24     dd 0
armed           db 1

on_int21:
        cmp ah, 0x40                        ; write
        jne .pass
        cmp byte [cs:armed], 0
        je .pass
        cmp bx, 5                           ; a file, not a standard handle
        jb .pass
        jcxz .pass                          ; a write of no bytes cuts: not a write
        mov byte [cs:armed], 0
        push ax
        push di
        call program_answer
        cmp al, 3                           ; Fail
        pop di
        pop ax
        jne .pass
        mov ax, 83
        push bp
        mov bp, sp
        or byte [bp + 6], 1                 ; the caller's carry flag
        pop bp
        iret
.pass:
        jmp far [cs:old_int21]

; AL: the running program's answer to a write fault on C:, or 0 (Ignore)
; where its INT 24h vector is still the shell's.
program_answer:
        push ds
        xor ax, ax
        mov ds, ax
        mov ax, [0x24 * 4]
        mov di, [0x24 * 4 + 2]
        pop ds
        cmp ax, [cs:shell_int24]
        jne .ask
        cmp di, [cs:shell_int24 + 2]
        jne .ask
        xor al, al
        ret
.ask:
        mov ax, 0x1F02                      ; Fail, Retry, Ignore allowed; data area, write; C:
        xor di, di                          ; write-protected
        int 0x24
        ret

install:
        mov ax, 0x3524
        int 0x21
        mov [shell_int24], bx
        mov [shell_int24 + 2], es
        mov ax, 0x3521
        int 0x21
        mov [old_int21], bx
        mov [old_int21 + 2], es
        mov dx, on_int21
        mov ax, 0x2521
        int 0x21
        mov dx, (install - $$ + 0x100 + 15) / 16
        mov ax, 0x3100                      ; stay resident, status 0
        int 0x21

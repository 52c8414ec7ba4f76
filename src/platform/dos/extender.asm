; kobalux's DOS extender: the real-mode front of KOBALUX.EXE.
;
; An MZ program whose load module is this code followed by the tool's flat
; 32-bit image (kobalux.bin, linked at offset 0 by image.ld). It checks
; for a 386 in real mode and DOS 3.1 or later, takes the largest block of
; extended memory from the XMS driver, enables A20, copies the image there
; and runs it in 32-bit protected mode with code and data segments based at
; the block (limit 4 GiB, so the image's offset 0 is the block's first byte
; and every other linear address is reached by wrap-around). Interrupts stay
; off in protected mode; the image calls down to real mode for each int 21h
; (rm_call, with the register block regs and the transfer buffer in
; conventional memory) and leaves through pm_exit. A processor exception
; ends the run with a message. Every way out frees the XMS block and A20
; before DOS's terminate call.
;
; Assemble: nasm -f bin -I <folder of kobalux.bin>/ -o KOBALUX.EXE extender.asm
; With -DPRETEND_V86, -DRAISE_EXCEPTION, -DPRETEND_BREAK or
; -DPRETEND_PENDING_BREAK it builds the test variants that take the V86
; refusal, the exception path, Ctrl-C found by DOS during the input status
; call (which DOSBox never reports), and a Ctrl-C that DOS acts on at the
; program's first vector change (as it does with BREAK ON).

cpu 386

%include "dos_services.inc"         ; DOS and XMS function numbers, the shared layouts

TRANSFER_SIZE   equ 0xF000          ; bytes; DOS moves at most 0xFFFF per call
STATUS_FAILURE  equ 1
CR0_PE          equ 1               ; CR0's protection enable bit
XMS_VERSION_3   equ 0x0300          ; BCD, from the version call
XMS_KIB_LIMIT   equ 0x3FFFFF        ; KiB: a block's bytes must fit in 32 bits
BIOS_BREAK_VECTOR       equ 0x1B    ; called by the keyboard handler on Ctrl-Break
DOS_BREAK_VECTOR        equ 0x23    ; called by DOS when it finds Ctrl-C
DOS_CRITICAL_VECTOR     equ 0x24
CRITICAL_FAIL           equ 3       ; a critical-error handler's answer: fail the call
PIC1_COMMAND    equ 0x20
PIC_READ_ISR    equ 0x0B            ; OCW3: the next read gives the in-service register
PIC_READ_IRR    equ 0x0A            ; OCW3: back to the request register, the default
IRQ0_VECTOR     equ 0x08            ; IRQ 0-7 under the BIOS's mapping
IRQ8_VECTOR     equ 0x70            ; IRQ 8-15
IDT_VECTORS     equ IRQ8_VECTOR + 8
EXCEPTIONS      equ 32

; Selectors of the descriptor table below.
SEL_CODE32      equ 0x08            ; the image's code, based at the XMS block
SEL_DATA32      equ 0x10            ; the image's data and stack, same base
SEL_CODE16      equ 0x18            ; this segment's code, 16-bit
SEL_DATA16      equ 0x20            ; this segment's data, 64 KiB limit for real mode
SEL_CODE32S     equ 0x28            ; this segment's 32-bit exception handlers

; A segment descriptor with base 0 (set_base fills it in at start-up):
; limit (20 bits), access byte, flags nibble (granularity, size).
%macro descriptor 3
        dw (%1) & 0xFFFF, 0
        db 0, %2, (((%3) << 4) | (((%1) >> 16) & 0x0F)), 0
%endmacro
ACCESS_CODE     equ 0x9A            ; present, ring 0, code, readable
ACCESS_DATA     equ 0x92            ; present, ring 0, data, writable
FLAGS_4K_32     equ 0xC             ; limit in 4 KiB pages, 32-bit
FLAGS_BYTE_16   equ 0x0             ; limit in bytes, 16-bit
FLAGS_BYTE_32   equ 0x4             ; limit in bytes, 32-bit

; Stops the assembly unless the field's offset in its block is the one that
; dos_services.h gives (a negative TIMES count is an error).
%macro check_offset 3
        times ((%2) - (%1)) - (%3) db 0
        times (%3) - ((%2) - (%1)) db 0
%endmacro

; Loads the selector or segment given into DS, ES, FS, GS and SS: a macro,
; since a subroutine could not return across the change of SS.
%macro load_data_segments 1
        mov ax, %1
        mov ds, ax
        mov es, ax
        mov fs, ax
        mov gs, ax
        mov ss, ax
%endmacro

; ---------------------------------------------------------------- MZ header
section header start=0 vstart=0
        db 'MZ'
        dw (load_size + 32) % 512           ; bytes in the last page
        dw (load_size + 32 + 511) / 512     ; pages, header included
        dw 0                                ; relocations
        dw 2                                ; header paragraphs
        dw TRANSFER_SIZE / 16               ; paragraphs needed beyond the load module
        dw TRANSFER_SIZE / 16               ; and no more, so DOS keeps the rest
        dw 0                                ; SS, relative to the load module
        dw rm_stack_top                     ; SP
        dw 0                                ; checksum
        dw start                            ; IP
        dw 0                                ; CS
        dw 0x1C                             ; relocation table (empty)
        dw 0                                ; overlay
        times 32 - ($ - $$) db 0

; The load module: this code and data, then the image. Offsets here are
; offsets in the program's segment, in real mode and in SEL_CODE16 alike.
section stub follows=header vstart=0 align=16
stub_begin:
bits 16

; ------------------------------------------------------- real-mode start-up
; Up to the processor check, only 8086 instructions (and short jumps).
cpu 8086
start:
        mov ax, cs
        mov ds, ax
        mov [psp_segment], es
        mov [stub_segment], ax
        cld
        call is_386
        jnc start_386
        mov dx, text_not_386
        mov cx, text_not_386_size
        jmp fail_early

; Clears the carry on a 386 or later. An 8086 keeps FLAGS bits 12-15 set, a
; 286 in real mode keeps them clear; only a 386 lets IOPL be changed.
is_386:
        pushf
        pop ax
        mov cx, ax
        and ax, 0x0FFF
        push ax
        popf
        pushf
        pop ax
        and ax, 0xF000
        cmp ax, 0xF000
        je .older
        mov ax, cx
        or ax, 0x7000
        push ax
        popf
        pushf
        pop ax
        push cx
        popf
        test ax, 0x7000
        jz .older
        clc
        ret
.older:
        stc
        ret
cpu 386

start_386:
        ; DOS 3.1 or later: the tool creates files without truncating them
        ; and asks for canonical names, and a critical error can fail a call.
        mov ah, DOS_VERSION                 ; AL major, AH minor version
        int 0x21
        xchg al, ah
        cmp ax, 0x030A
        jb .old_dos

        ; With PE already set, a V86 monitor (EMM386, a Windows DOS box) or a
        ; DPMI host owns the processor: switching modes ourselves is not allowed.
        smsw ax
%ifdef PRETEND_V86
        or al, 1
%endif
        test al, CR0_PE
        jnz .v86

        ; Reserves of the image: its file bytes and its zeroed data and stack.
        mov eax, [image + 8]
        mov [image_needs], eax

        ; Ctrl-C and Ctrl-Break only set a flag for the image to act on; a
        ; critical error fails the DOS call instead of asking the user. These
        ; come before anything is taken, so that a Ctrl-C that DOS acts on
        ; meanwhile ends a program that holds nothing.
%ifdef PRETEND_PENDING_BREAK
        mov ax, DOS_EXIT << 8               ; what DOS's own Ctrl-C handling does
        int 0x21
%endif
        mov dx, on_break
        mov ax, (DOS_SET_VECTOR << 8) | DOS_BREAK_VECTOR
        int 0x21
        mov dx, on_critical_error
        mov ax, (DOS_SET_VECTOR << 8) | DOS_CRITICAL_VECTOR
        int 0x21
        mov ax, (DOS_GET_VECTOR << 8) | BIOS_BREAK_VECTOR
        int 0x21
        mov [old_bios_break], bx
        mov [old_bios_break + 2], es
        mov dx, on_bios_break
        mov ax, (DOS_SET_VECTOR << 8) | BIOS_BREAK_VECTOR
        int 0x21
        mov byte [bios_break_hooked], 1

        mov ax, 0x4300                      ; XMS driver installed?
        int 0x2F
        cmp al, 0x80
        jne .no_xms
        mov ax, 0x4310                      ; its entry point
        int 0x2F
        mov [xms_entry], bx
        mov [xms_entry + 2], es

        call allocate_block
        jc .no_memory
        mov dword [info_block_size], eax
        mov byte [have_block], 1
        mov ah, XMS_LOCK                    ; DX:BX is its linear address
        mov dx, [xms_handle]
        call far [xms_entry]
        test ax, ax
        jz .no_memory
        mov [block_linear], bx
        mov [block_linear + 2], dx
        mov byte [block_locked], 1
        mov ah, XMS_LOCAL_ENABLE_A20
        call far [xms_entry]
        test ax, ax
        jz .no_a20
        mov byte [a20_enabled], 1

        ; The image into the block, by the driver's move (from conventional
        ; memory, handle 0 with a segment:offset).
        mov dword [move_length], image_padded_size
        mov word [move_source_handle], 0
        mov word [move_source_offset], image
        mov ax, [stub_segment]
        mov [move_source_offset + 2], ax
        mov ax, [xms_handle]
        mov [move_target_handle], ax
        mov dword [move_target_offset], 0
        mov si, move_length
        mov ah, XMS_MOVE
        call far [xms_entry]
        test ax, ax
        jz .no_memory

        ; The command tail, kept for the image (PSP offset 80h: count, text, CR).
        push ds
        mov si, 0x80
        mov di, command_tail
        mov ax, ds
        mov es, ax
        mov ds, [psp_segment]
        mov cx, 128
        rep movsb
        pop ds

        call build_tables
        call fill_info

        ; Into protected mode and the image, which never returns here.
        cli
        lgdt [gdt_register]
        call to_protected_mode
        mov ebx, [info_offset]              ; DS still holds this segment's base
        load_data_segments SEL_DATA32
        xor esp, esp
%ifdef RAISE_EXCEPTION
        xor ecx, ecx                        ; a divide error, to show the exception path
        div ecx
%endif
        jmp dword SEL_CODE32:0              ; interrupts off until the image has its stack

.old_dos:
        mov dx, text_old_dos
        mov cx, text_old_dos_size
        jmp fail_early
.v86:
        mov dx, text_v86
        mov cx, text_v86_size
        jmp fail_early
.no_xms:
        mov dx, text_no_xms
        mov cx, text_no_xms_size
        jmp fail_early
.no_memory:
        mov dx, text_no_memory
        mov cx, text_no_memory_size
        jmp fail_early
.no_a20:
        mov dx, text_no_a20
        mov cx, text_no_a20_size
        ; fall through

; Prints the message at DS:DX (CX bytes) and ends with the failure status.
; These three run before the processor check too: 8086 instructions only.
cpu 8086
fail_early:
        call print_text
        mov byte [exit_status], STATUS_FAILURE
        jmp release_and_exit

; Writes CX bytes at DS:DX to standard output (8086 code: also used before the 386 check).
print_text:
        mov bx, 1
        mov ah, DOS_WRITE
        int 0x21
        ret

; Frees what start-up took, in reverse order, and ends with exit_status.
release_and_exit:
        cmp byte [a20_enabled], 0
        je .a20_done
        mov ah, XMS_LOCAL_DISABLE_A20
        call far [xms_entry]
.a20_done:
        cmp byte [block_locked], 0
        je .unlocked
        mov ah, XMS_UNLOCK
        mov dx, [xms_handle]
        call far [xms_entry]
.unlocked:
        cmp byte [have_block], 0
        je .freed
        mov ah, XMS_FREE
        mov dx, [xms_handle]
        call far [xms_entry]
.freed:
        cmp byte [bios_break_hooked], 0
        je .unhooked
        push ds
        lds dx, [old_bios_break]
        mov ax, (DOS_SET_VECTOR << 8) | BIOS_BREAK_VECTOR
        int 0x21
        pop ds
.unhooked:
        mov ah, DOS_EXIT
        mov al, [exit_status]
        int 0x21
cpu 386

; Allocates the largest free XMS block, through the XMS 3.0 calls where the
; driver has them (sizes past 64 MiB), else the 2.0 ones. Carry set when
; there is none as large as the image needs; else EAX is its size in bytes
; and xms_handle its handle.
allocate_block:
        mov ah, XMS_VERSION
        call far [xms_entry]
        cmp ax, XMS_VERSION_3
        jb .version_2
        xor bl, bl
        mov ah, XMS_LARGEST_FREE32          ; EAX KiB, BL 0 when done
        call far [xms_entry]
        test bl, bl
        jnz .version_2
        mov edx, XMS_KIB_LIMIT
        cmp eax, edx
        jbe .size_3
        mov eax, edx
.size_3:
        mov edx, eax
        call .fits
        jc .done
        mov ah, XMS_ALLOCATE32              ; EDX KiB
        jmp .allocate
.version_2:
        mov ah, XMS_LARGEST_FREE            ; AX KiB
        call far [xms_entry]
        movzx edx, ax
        call .fits
        jc .done
        mov ah, XMS_ALLOCATE                ; DX KiB
.allocate:
        push edx
        call far [xms_entry]
        mov [xms_handle], dx
        pop edx
        cmp ax, 1
        jb .done                            ; carry: AX was 0, a failure
        mov eax, edx
        shl eax, 10
        clc
.done:
        ret
; Carry set unless the EDX KiB hold the image and are not zero.
.fits:
        mov eax, edx
        shl eax, 10
        cmp eax, 1
        jb .fits_done
        cmp eax, [image_needs]
.fits_done:
        ret

; The descriptors whose bases are known only now: the image's at the block,
; this segment's at its linear address; and the tables' own addresses.
build_tables:
        movzx eax, word [stub_segment]
        shl eax, 4
        mov [stub_linear], eax
        mov edx, [block_linear]
        mov bx, gdt + SEL_CODE32
        call set_base
        mov bx, gdt + SEL_DATA32
        call set_base
        mov edx, eax
        mov bx, gdt + SEL_CODE16
        call set_base
        mov bx, gdt + SEL_DATA16
        call set_base
        mov bx, gdt + SEL_CODE32S
        call set_base
        lea ecx, [eax + gdt]
        mov [gdt_register + 2], ecx
        lea ecx, [eax + idt]
        mov [pm_idt_register + 2], ecx
        ret

; Writes base EDX into the descriptor at DS:BX.
set_base:
        mov [bx + 2], dx
        push edx
        shr edx, 16
        mov [bx + 4], dl
        mov [bx + 7], dh
        pop edx
        ret

; What the image is told, as offsets from its own base (wrapping below it).
fill_info:
        mov ecx, [stub_linear]
        sub ecx, [block_linear]
        lea eax, [ecx + regs]
        mov [info_registers], eax
        lea eax, [ecx + command_tail]
        mov [info_command_tail], eax
        movzx eax, word [stub_segment]
        add ax, load_size / 16
        mov [info_transfer_segment], ax
        shl eax, 4
        sub eax, [block_linear]
        mov [info_transfer], eax
        lea eax, [ecx + info]
        mov [info_offset], eax
        ret

; The image's int 21h: entered by a 32-bit far call through SEL_CODE16 with
; the registers in regs; returns with regs as DOS left them.
rm_call:
        cli
        mov ax, SEL_DATA16
        mov ds, ax
        mov [pm_esp], esp
        call to_real_mode
        sti
        mov eax, [regs.eax]
        mov ebx, [regs.ebx]
        mov ecx, [regs.ecx]
        mov edx, [regs.edx]
        mov esi, [regs.esi]
        mov edi, [regs.edi]
        mov es, [regs.es]
        mov ds, [regs.ds]
%ifdef PRETEND_BREAK
        cmp ah, DOS_CHECK_INPUT             ; as if Ctrl-C were found in the status call
        jne .no_break
        int 0x23
.no_break:
%endif
        int 0x21
        cli
        mov [cs:regs.eax], eax
        mov [cs:regs.ebx], ebx
        mov [cs:regs.ecx], ecx
        mov [cs:regs.edx], edx
        mov [cs:regs.esi], esi
        mov [cs:regs.edi], edi
        pushf
        pop word [cs:regs.flags]
        mov ax, cs
        mov ds, ax
        call to_protected_mode
        load_data_segments SEL_DATA32
        mov esp, [cs:pm_esp]
        sti                                 ; taken after the return
        o32 retf

; The image's way out: entered by a far jump through SEL_CODE16, status in AL.
pm_exit:
        cli
        mov bx, SEL_DATA16
        mov ds, bx
        mov [exit_status], al
        call to_real_mode
        jmp release_and_exit

; From 16-bit protected mode (CS = SEL_CODE16) to real mode with DS = ES =
; SS = this segment and the stack at rm_stack_top; interrupts stay off.
; Segment registers get 64 KiB limits first, as real mode expects them.
to_real_mode:
        pop cx                              ; return offset; the stack is replaced
        load_data_segments SEL_DATA16
        mov esp, rm_stack_top
        push word [stub_segment]
        push word .real
        mov eax, cr0
        and al, ~CR0_PE
        mov cr0, eax
        retf
.real:
        load_data_segments cs
        lidt [rm_idt_register]
        jmp cx

; From real mode (interrupts off) to 16-bit protected mode in SEL_CODE16;
; the caller loads the data selectors it needs.
to_protected_mode:
        pop cx
        lidt [pm_idt_register]
        mov eax, cr0
        or al, CR0_PE
        mov cr0, eax
        jmp SEL_CODE16:.protected
.protected:
        jmp cx

; Ctrl-C or Ctrl-Break: noted for the image; DOS then goes on with the call.
on_break:
        mov byte [cs:regs.break_pressed], 1
        iret

; Ctrl-Break, from the BIOS's keyboard handler: noted at once, also while
; the image formats and calls no DOS; then DOS's own handler.
on_bios_break:
        mov byte [cs:regs.break_pressed], 1
        jmp far [cs:old_bios_break]

; A critical error (a drive not ready, a write-protected disk): fail the call.
on_critical_error:
        mov al, CRITICAL_FAIL
        iret

; ------------------------------------------------ hardware interrupts
; The image's interrupted registers stay on its stack; the real-mode
; handler of the vector in irq_vector runs on this segment's stack, and the
; image goes on where it was, or at its break handler (regs.on_break, once)
; when a Ctrl-Break has been noted meanwhile.
bits 16
reflect_real:
        call to_real_mode
        movzx bx, byte [irq_vector]
        shl bx, 2
        xor ax, ax
        mov es, ax
        pushf                               ; as int does, interrupts off
        call far [es:bx]
        cli
        call to_protected_mode
        jmp SEL_CODE32S:reflect_back

; Gate N of the protected-mode IDT leads to gate_N through SEL_CODE32S.
; Vectors 08h-0Eh are a hardware interrupt when the master PIC has that
; IRQ in service, else an exception; 0Fh (reserved by the processor) is
; always IRQ 7, also a spurious one, which is never in service.
bits 32
%assign vector 0
%rep EXCEPTIONS
gate_ %+ vector:
%if vector >= IRQ0_VECTOR && vector < IRQ0_VECTOR + 7
        push eax
        mov al, PIC_READ_ISR
        out PIC1_COMMAND, al
        in al, PIC1_COMMAND
        mov ah, al
        mov al, PIC_READ_IRR
        out PIC1_COMMAND, al
        test ah, 1 << (vector - IRQ0_VECTOR)
        pop eax
        jnz reflect_ %+ vector
%endif
%if vector == IRQ0_VECTOR + 7
        jmp reflect_ %+ vector
%else
; The exceptions: the vector and an error code (0 where the processor
; pushes none) go on the stack above the faulting EIP.
%if vector != 8 && (vector < 10 || vector > 14) && vector != 17
        push dword 0
%endif
        push dword vector
        jmp exception_common
%endif
%assign vector vector + 1
%endrep

; The reflections: the vector on the stack above the interrupted EIP.
%assign vector IRQ0_VECTOR
%rep 8
reflect_ %+ vector:
        push dword vector
        jmp reflect_common
%assign vector vector + 1
%endrep
%assign vector IRQ8_VECTOR
%rep 8
gate_ %+ vector:
        push dword vector
        jmp reflect_common
%assign vector vector + 1
%endrep

; The interrupted stack holds, from ESP: GS, FS, ES, DS, the general
; registers, the vector, EIP, CS, EFLAGS.
REFLECT_SAVED   equ 4 * 4 + 8 * 4
reflect_common:
        pushad
        push ds
        push es
        push fs
        push gs
        mov ax, SEL_DATA16
        mov ds, ax
        mov al, [esp + REFLECT_SAVED]
        mov [irq_vector], al
        mov [irq_stack], esp
        mov [irq_stack + 4], ss
        jmp SEL_CODE16:reflect_real

reflect_back:
        mov ax, SEL_DATA16
        mov ds, ax
        lss esp, [irq_stack]
        cmp byte [regs.break_pressed], 0
        je .resume
        mov eax, [regs.on_break]
        test eax, eax
        jz .resume
        cmp word [esp + REFLECT_SAVED + 8], SEL_CODE32   ; the image's own code only
        jne .resume
        mov dword [regs.on_break], 0
        mov [esp + REFLECT_SAVED + 4], eax
.resume:
        pop gs
        pop fs
        pop es
        pop ds
        popad
        add esp, 4
        iretd

exception_common:
        mov ax, SEL_DATA16
        mov ds, ax
        pop dword [fault_vector]
        pop dword [fault_code]
        pop dword [fault_eip]
        jmp SEL_CODE16:exception_real

bits 16
exception_real:
        call to_real_mode
        mov al, [fault_vector]
        mov di, text_exception_vector
        mov cx, 2
        call write_hex
        mov eax, [fault_eip]
        mov di, text_exception_eip
        mov cx, 8
        call write_hex
        mov dx, text_exception
        mov cx, text_exception_size
        jmp fail_early

; Writes the low CX hex digits of EAX to DS:DI, most significant first.
write_hex:
        add di, cx
.digit:
        dec di
        mov bl, al
        and bx, 15
        mov bl, [hex_digits + bx]
        mov [di], bl
        shr eax, 4
        loop .digit
        ret

; ---------------------------------------------------------------- data
align 4
; The register block of rm_call, shared with the image (dos_services.h).
regs:
.eax    dd 0
.ebx    dd 0
.ecx    dd 0
.edx    dd 0
.esi    dd 0
.edi    dd 0
.ds     dw 0
.es     dw 0
.flags  dw 0
        dw 0                                ; the C++ structure's padding
.break_pressed db 0
        times 3 db 0
.on_break dd 0                              ; the image's break handler, 0 for none
        check_offset regs, regs.eax, REGS_EAX
        check_offset regs, regs.ebx, REGS_EBX
        check_offset regs, regs.ecx, REGS_ECX
        check_offset regs, regs.edx, REGS_EDX
        check_offset regs, regs.esi, REGS_ESI
        check_offset regs, regs.edi, REGS_EDI
        check_offset regs, regs.ds, REGS_DS
        check_offset regs, regs.es, REGS_ES
        check_offset regs, regs.flags, REGS_FLAGS
        check_offset regs, regs.break_pressed, REGS_BREAK_PRESSED
        check_offset regs, regs.on_break, REGS_ON_BREAK

; What the image receives in EBX, by offset (dos_services.h).
align 4
info:
info_call               dd rm_call          ; far pointer to the int 21h call
                        dw SEL_CODE16, 0
info_leave              dd pm_exit          ; far pointer to the way out
                        dw SEL_CODE16, 0
        check_offset info, info_call, INFO_CALL
        check_offset info, info_leave, INFO_LEAVE
info_registers          dd 0
info_transfer           dd 0
info_transfer_segment   dw 0
                        dw TRANSFER_SIZE
info_command_tail       dd 0
info_block_size         dd 0
        check_offset info, info_registers, INFO_REGISTERS
        check_offset info, info_transfer, INFO_TRANSFER
        check_offset info, info_transfer_segment, INFO_TRANSFER_SEGMENT
        check_offset info, info_transfer_segment + 2, INFO_TRANSFER_SIZE
        check_offset info, info_command_tail, INFO_COMMAND_TAIL
        check_offset info, info_block_size, INFO_BLOCK_SIZE

; The XMS move of the image.
align 4
move_length             dd 0
move_source_handle      dw 0
move_source_offset      dd 0
move_target_handle      dw 0
move_target_offset      dd 0

align 8
gdt:
        dq 0
        descriptor 0xFFFFF, ACCESS_CODE, FLAGS_4K_32    ; SEL_CODE32: 4 GiB
        descriptor 0xFFFFF, ACCESS_DATA, FLAGS_4K_32    ; SEL_DATA32
        descriptor 0xFFFF, ACCESS_CODE, FLAGS_BYTE_16   ; SEL_CODE16: 64 KiB
        descriptor 0xFFFF, ACCESS_DATA, FLAGS_BYTE_16   ; SEL_DATA16
        descriptor 0xFFFF, ACCESS_CODE, FLAGS_BYTE_32   ; SEL_CODE32S: 64 KiB
gdt_end:

align 8
; Present 32-bit interrupt gates (interrupts off on entry) for the
; exceptions and the IRQ vectors; the vectors between are not present.
idt:
%assign vector 0
%rep IDT_VECTORS
%if vector < EXCEPTIONS || vector >= IRQ8_VECTOR
        dw gate_ %+ vector, SEL_CODE32S
        db 0, 0x8E
        dw 0
%else
        dq 0
%endif
%assign vector vector + 1
%endrep
idt_end:

gdt_register:    dw gdt_end - gdt - 1
                 dd 0
pm_idt_register: dw idt_end - idt - 1
                 dd 0
rm_idt_register: dw 0x3FF
                 dd 0

xms_entry       dd 0
old_bios_break  dd 0
irq_stack       dd 0, 0                     ; the image's ESP and SS while a handler runs
stub_linear     dd 0
block_linear    dd 0
image_needs     dd 0
info_offset     dd 0
pm_esp          dd 0
fault_vector    dd 0
fault_code      dd 0
fault_eip       dd 0
psp_segment     dw 0
stub_segment    dw 0
xms_handle      dw 0
irq_vector      db 0
bios_break_hooked db 0
have_block      db 0
block_locked    db 0
a20_enabled     db 0
exit_status     db 0

hex_digits      db '0123456789ABCDEF'

%macro text 2
%1: db %2
%1_size equ $ - %1
%endmacro
text text_not_386, {13, 10, "ERROR: KOBALUX needs a 386 or later processor!", 13, 10}
text text_old_dos, {13, 10, "ERROR: KOBALUX needs DOS 3.1 or later!", 13, 10}
text text_v86, {13, 10, "ERROR: KOBALUX can't run in V86 mode (EMM386, Windows): start DOS without them!", 13, 10}
text text_no_xms, {13, 10, "ERROR: KOBALUX needs an XMS driver (HIMEM.SYS)!", 13, 10}
text text_no_memory, {13, 10, "ERROR: Can't allocate memory!", 13, 10}
text text_no_a20, {13, 10, "ERROR: KOBALUX can't enable the A20 line!", 13, 10}
text_exception: db 13, 10, "ERROR: Processor exception "
text_exception_vector: db "00 at "
text_exception_eip: db "00000000!", 13, 10
text_exception_size equ $ - text_exception

command_tail: times 128 db 0

; The real-mode stack: DOS calls and the mode switches run on it.
align 16
rm_stack: times 2048 db 0
rm_stack_top:

; ---------------------------------------------------------------- the image
align 16
image:
        incbin "kobalux.bin"                ; found through nasm -I
        align 16, db 0
image_padded_size equ $ - image     ; even, as the XMS move wants
stub_end:
load_size equ stub_end - stub_begin

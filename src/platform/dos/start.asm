; The first bytes of the tool's 32-bit image: the entry that the extender
; jumps to at offset 0 with interrupts off and no stack yet (EBX = the
; extender's information block), the size the image needs in memory at
; offset 8, and the two ways back to real mode.
cpu 386
bits 32

extern main, kobalux_dos_end
extern __bss_start, __bss_end, __stack_top
extern __init_array_start, __init_array_end
global image_start, kobalux_dos_info, dos_call_down, dos_leave

section .text.start progbits alloc exec nowrite align=16
image_start:
        jmp near entry
        times 8 - ($ - $$) db 0x90
        dd __bss_end                        ; image, data and stack: what the block must hold

entry:
        cld
        mov edi, __bss_start                ; the zeroed data, stack included
        mov ecx, __bss_end
        sub ecx, edi
        xor eax, eax
        rep stosb
        mov esp, __stack_top
        sti                                 ; the extender reflects interrupts from here on
        mov [kobalux_dos_info], ebx
        mov esi, __init_array_start         ; constructors of static objects
.construct:
        cmp esi, __init_array_end
        jae .constructed
        call [esi]
        add esi, 4
        jmp .construct
.constructed:
        push dword no_arguments             ; the words come from the command tail
        push dword 0
        call main
        push eax
        call kobalux_dos_end

section .text
; void dos_call_down(const void* far_pointer): the extender's int 21h, with
; the registers in its register block. Every general register but EBP changes.
dos_call_down:
        push ebp
        push ebx
        push esi
        push edi
        mov eax, [esp + 20]
        call far [eax]
        pop edi
        pop esi
        pop ebx
        pop ebp
        ret

; [[noreturn]] void dos_leave(const void* far_pointer, int status)
dos_leave:
        mov ecx, [esp + 4]
        mov eax, [esp + 8]
        jmp far [ecx]

section .rodata
no_arguments: dd 0

section .bss
kobalux_dos_info: resd 1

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
; One file per job, in the order they are assembled:
;   extender_start.inc       start-up, its refusals and the one way out
;   extender_calls.inc       mode switches, DOS calls, Ctrl-C and critical errors
;   extender_interrupts.inc  hardware interrupts and processor exceptions
;   extender_data.inc        the blocks shared with the image, tables, texts, stack
;
; Assemble: nasm -f bin -I <this folder>/ -I <folder of kobalux.bin>/ -o KOBALUX.EXE extender.asm
; The test builds put test_hooks.inc first (nasm -P test_hooks.inc) with one
; of its -D names; in the program that ships, the four hooks are empty.

cpu 386

%include "dos_services.inc"         ; DOS and XMS function numbers, the shared layouts

TRANSFER_SIZE   equ 0xF000          ; bytes; DOS moves at most 0xFFFF per call
STATUS_FAILURE  equ 1
CR0_PE          equ 1               ; CR0's protection enable bit
DOS             equ 0x21            ; DOS's function call
PARAGRAPH       equ 16              ; bytes; the step of a real-mode segment
PARAGRAPH_SHIFT equ 4
; The real-mode stack, in paragraphs of its own after the load module and
; before the transfer buffer: DOS calls, the mode switches and every
; reflected interrupt's handler run on it. Its lowest bytes hold a guard
; pattern, checked after each handler and each DOS call. Below it lies only
; the load module's copy of the image, unused once the image is in XMS.
RM_STACK_SIZE   equ 0x4000          ; bytes, 16 KiB
STACK_GUARD_SIZE equ 64             ; bytes
STACK_GUARD_WORD equ 0x5AA5

; Selectors of the descriptor table (extender_data.inc).
SEL_CODE32      equ 0x08            ; the image's code, based at the XMS block
SEL_DATA32      equ 0x10            ; the image's data and stack, same base
SEL_CODE16      equ 0x18            ; this segment's code, 16-bit
SEL_DATA16      equ 0x20            ; this segment's data, 64 KiB limit for real mode
SEL_CODE32S     equ 0x28            ; this segment's 32-bit exception handlers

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

; Where a test build adds code: after the machine status word is read, before
; the first vector is set, at the jump into the image, before each int 21h.
%ifndef TEST_HOOKS
%macro hook_machine_status 0
%endmacro
%macro hook_before_vectors 0
%endmacro
%macro hook_image_entry 0
%endmacro
%macro hook_dos_call 0
%endmacro
%endif

; ---------------------------------------------------------------- MZ header
MZ_HEADER_SIZE  equ 32              ; bytes: the fields and an empty relocation table
MZ_PAGE         equ 512
MZ_RELOCATIONS  equ 0x1C            ; the table's offset, just past the fields
section header start=0 vstart=0
        db 'MZ'
        dw (load_size + MZ_HEADER_SIZE) % MZ_PAGE                   ; bytes in the last page
        dw (load_size + MZ_HEADER_SIZE + MZ_PAGE - 1) / MZ_PAGE     ; pages, header included
        dw 0                                ; relocations
        dw MZ_HEADER_SIZE / PARAGRAPH       ; header paragraphs
        dw (RM_STACK_SIZE + TRANSFER_SIZE) / PARAGRAPH  ; paragraphs needed beyond the load module
        dw (RM_STACK_SIZE + TRANSFER_SIZE) / PARAGRAPH  ; and no more, so DOS keeps the rest
        dw load_size / PARAGRAPH            ; SS, relative to the load module
        dw RM_STACK_SIZE                    ; SP
        dw 0                                ; checksum
        dw start                            ; IP
        dw 0                                ; CS
        dw MZ_RELOCATIONS
        dw 0                                ; overlay
        times MZ_HEADER_SIZE - ($ - $$) db 0

; The load module: this code and data, then the image. Offsets here are
; offsets in the program's segment, in real mode and in SEL_CODE16 alike.
section stub follows=header vstart=0 align=16
stub_begin:
bits 16

%include "extender_start.inc"
%include "extender_calls.inc"
%include "extender_interrupts.inc"
%include "extender_data.inc"

stub_end:
load_size equ stub_end - stub_begin

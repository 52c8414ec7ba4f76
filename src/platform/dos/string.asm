; The C library's memory and string functions that the compiler and the C++
; headers call, with the 386's string instructions (direction flag clear).
cpu 386
bits 32
global memcpy, memmove, memset, memcmp, bcmp, memchr, strlen, strcmp

section .text
; void* memmove(void* to, const void* from, size_t count), memcpy too:
; forwards four bytes at a time, or byte by byte backwards when the target
; starts inside the source.
memcpy:
memmove:
        push esi
        push edi
        mov edi, [esp + 12]
        mov esi, [esp + 16]
        mov ecx, [esp + 20]
        mov eax, edi
        sub eax, esi
        cmp eax, ecx
        jb .backwards
        mov edx, ecx
        shr ecx, 2
        rep movsd
        mov ecx, edx
        and ecx, 3
        rep movsb
        mov eax, [esp + 12]
        pop edi
        pop esi
        ret
.backwards:
        lea esi, [esi + ecx - 1]
        lea edi, [edi + ecx - 1]
        std
        rep movsb
        cld
        mov eax, [esp + 12]
        pop edi
        pop esi
        ret

; void* memset(void* to, int byte, size_t count)
memset:
        push edi
        mov edi, [esp + 8]
        mov eax, [esp + 12]
        mov ecx, [esp + 16]
        rep stosb
        mov eax, [esp + 8]
        pop edi
        ret

; int memcmp(const void* a, const void* b, size_t count), bcmp too (which clang
; calls where only equality counts)
memcmp:
bcmp:
        push esi
        push edi
        mov esi, [esp + 12]
        mov edi, [esp + 16]
        mov ecx, [esp + 20]
        xor eax, eax
        repe cmpsb
        je .equal
        movzx eax, byte [esi - 1]
        movzx ecx, byte [edi - 1]
        sub eax, ecx
.equal:
        pop edi
        pop esi
        ret

; size_t strlen(const char* text)
strlen:
        push edi
        mov edi, [esp + 8]
        xor eax, eax
        mov ecx, -1
        repne scasb
        mov eax, -2
        sub eax, ecx
        pop edi
        ret

; void* memchr(const void* bytes, int byte, size_t count)
memchr:
        push edi
        mov edi, [esp + 8]
        mov eax, [esp + 12]
        mov ecx, [esp + 16]
        jecxz .absent
        repne scasb
        jne .absent
        lea eax, [edi - 1]
        pop edi
        ret
.absent:
        xor eax, eax
        pop edi
        ret

; int strcmp(const char* a, const char* b)
strcmp:
        push esi
        push edi
        mov esi, [esp + 12]
        mov edi, [esp + 16]
.next:
        movzx eax, byte [esi]
        movzx ecx, byte [edi]
        sub eax, ecx
        jne .done
        test ecx, ecx
        je .done
        inc esi
        inc edi
        jmp .next
.done:
        pop edi
        pop esi
        ret

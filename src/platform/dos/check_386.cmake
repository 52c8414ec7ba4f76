# Fails when the image holds an instruction that a 386 lacks (486 and later
# integer instructions, x87, MMX or SSE), so that none slips in from the
# compiler or a library. Run as cmake -DOBJDUMP=<objdump> -DIMAGE=<elf> -P.
execute_process(COMMAND "${OBJDUMP}" -d --no-show-raw-insn "${IMAGE}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} can't disassemble ${IMAGE}")
endif()
set(newer "bswap|cmpxchg[a-z0-9]*|xadd[a-z]*|cpuid|rdtsc[a-z]*|rdmsr|wrmsr|rdpmc|invd|wbinvd|invlpg|rsm")
string(APPEND newer "|cmov[a-z]*|fcmov[a-z]*|f[a-z0-9]*|ud2|sysenter|sysexit|endbr32|nop[wl]|emms|[a-z]*xmm")
string(REGEX MATCHALL ":\t(${newer})[ \n][^\n]*|[^\n]*%[xy]?mm[0-9][^\n]*" found "${listing}")
if(found)
  list(JOIN found "\n" found)
  message(FATAL_ERROR "${IMAGE} holds instructions newer than the 386:\n${found}")
endif()

/* Included first in every source of an optimised ELF build: sets
   _FORTIFY_SOURCE to 2 where the compiler and the flags set no level or a
   lower one, and leaves a higher level (a distribution's 3) as it is. */
#if !defined(_FORTIFY_SOURCE) || _FORTIFY_SOURCE < 2
#undef _FORTIFY_SOURCE
#define _FORTIFY_SOURCE 2
#endif

// Case mapping of UTF-16 code units by one fixed table inside the program, so that names
// compare, fold and upper-case the same on every system and under every locale. The pairs are
// Unicode 14's simple mappings of the basic plane that map back (lower -> upper -> the same
// lower): dotless i, long s, micro sign, final sigma, the title-case digraphs and the like keep
// their own place, as they do in the upper-case tables other systems write on NTFS volumes.
// Surrogates are never mapped.
#pragma once

// The capital of `c`, or `c` itself when it has none.
char16_t UnicodeUpper(char16_t c);

// The small letter whose capital is `c`, or `c` itself when there is none: the inverse of
// UnicodeUpper on the letters it maps.
char16_t UnicodeLower(char16_t c);

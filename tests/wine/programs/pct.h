/* Percent-encoding shared by the harness programs and winelib.py: every byte outside 0x21..0x7E,
   and '%' and '=', becomes %XX, so a value is exact whatever it holds and a key=value line can be
   split at its first '='. */
#ifndef WINE_HARNESS_PCT_H
#define WINE_HARNESS_PCT_H

#include <stdio.h>
#include <stddef.h>

static inline int pct_needs_escape(unsigned char c)
{
    return c < 0x21 || c > 0x7E || c == '%' || c == '=';
}

/* Writes the encoding of data[0..len) to out. */
static inline void pct_write(FILE *out, const char *data, size_t len)
{
    static const char hex[] = "0123456789ABCDEF";
    size_t i;
    for (i = 0; i < len; i++) {
        unsigned char c = (unsigned char)data[i];
        if (pct_needs_escape(c)) {
            fputc('%', out);
            fputc(hex[c >> 4], out);
            fputc(hex[c & 15], out);
        } else {
            fputc(c, out);
        }
    }
}

static inline int pct_hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Decodes in place: "%XX" becomes the byte; anything else stays literal, so plain text typed by
   hand works too. Returns the decoded length (the result may contain NULs). */
static inline size_t pct_decode(char *s)
{
    char *r = s, *w = s;
    while (*r) {
        int hi, lo;
        if (r[0] == '%' && (hi = pct_hexval(r[1])) >= 0 && (lo = pct_hexval(r[2])) >= 0) {
            *w++ = (char)(hi * 16 + lo);
            r += 3;
        } else {
            *w++ = *r++;
        }
    }
    *w = 0;
    return (size_t)(w - s);
}

#endif

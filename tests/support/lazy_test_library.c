/* A small library for the tests of the stubs that open libraries on first
 * use: functions whose results show that every kind of argument register
 * reached them, a variadic one, and one that the older build lacks. */
#include <stdarg.h>
#include <stdio.h>

int lazy_test_mix(int a, double b, long c, float d, const char* e, double f, int g, double h, double i,
                  double j, double k, double l, double m, long n, long o) {
    return a + (int)b + (int)c + (int)d + (e ? e[0] : 0) + (int)f + g + (int)h + (int)i + (int)j + (int)k +
           (int)l + (int)m + (int)n + (int)o;
}

int lazy_test_format(char* out, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out, (size_t)size, format, args);
    va_end(args);
    return n;
}

const int lazy_test_table[4] = {3, 1, 4, 1};

#ifndef LAZY_TEST_OLDER
int lazy_test_newer(void) { return 7; }
#endif

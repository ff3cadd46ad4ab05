/* SPDX-License-Identifier: MIT */
/*
 * Start-up for the mps2-an385 board under qemu: a two-entry vector table
 * (initial stack pointer at the top of the data memory, then the reset
 * handler), and a reset handler that sets up .data and .bss, opens the
 * semihosting handles and calls exit(main()). Newlib's own start-up is not
 * used: it asks semihosting for a stack, which qemu places beyond the
 * board's memory.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern int main(void);
extern void initialise_monitor_handles(void);

extern uint32_t __data_load[], __data_start[], __data_end[], __bss_start__[], __bss_end__[], __stack_top[];

/* What crti.o and crtn.o would give: nothing to run around the constructors. */
void _init(void) {}
void _fini(void) {}

void resetHandler(void) {
    memcpy(__data_start, __data_load, (size_t)((char *)__data_end - (char *)__data_start));
    memset(__bss_start__, 0, (size_t)((char *)__bss_end__ - (char *)__bss_start__));
    initialise_monitor_handles();
    exit(main());
}

__attribute__((section(".vectors"), used)) static const void *const vectors[2] = {__stack_top, (void *)resetHandler};

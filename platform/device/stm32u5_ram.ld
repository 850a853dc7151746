/* Link map of the image on the STM32U5: it runs from RAM.
 *
 *   0x20000000  vector table, code, read-only data, data, zero-initialised data
 *   ...         heap: everything up to the main stack (memory region 0 of the board)
 *   0x2026FC00  main stack, 1 KiB: before the scheduler starts, and for interrupts
 *   0x20270000  top of RAM
 *
 * The retained area lies at the start of backup SRAM. The heap must keep its size:
 * code and data may take at most 426,712 bytes, so the heap keeps 2,128,168. */
ENTRY(Reset_Handler)

MEMORY
{
  RAM (rwx)    : ORIGIN = 0x20000000, LENGTH = 0x270000
  BKPSRAM (rw) : ORIGIN = 0x40036400, LENGTH = 2K
}

__main_stack_size = 1024;
__main_stack_top = ORIGIN(RAM) + LENGTH(RAM);
__main_stack_bottom = __main_stack_top - __main_stack_size;
__image_budget = 426712;

SECTIONS
{
  .isr_vector : { KEEP(*(.isr_vector)) } > RAM

  .text :
  {
    *(.text .text.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    KEEP(*(.init .fini))
  } > RAM

  .rodata : { *(.rodata .rodata.*) } > RAM

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > RAM
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > RAM

  .preinit_array :
  {
    PROVIDE_HIDDEN(__preinit_array_start = .);
    KEEP(*(.preinit_array*))
    PROVIDE_HIDDEN(__preinit_array_end = .);
  } > RAM
  .init_array :
  {
    PROVIDE_HIDDEN(__init_array_start = .);
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    PROVIDE_HIDDEN(__init_array_end = .);
  } > RAM
  .fini_array : { KEEP(*(.fini_array*)) } > RAM

  .data : ALIGN(4)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
    __data_end = .;
  } > RAM
  __data_load = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(8);
    __bss_end = .;
  } > RAM

  __heap_start = ALIGN(__bss_end, 8);
  __heap_end = __main_stack_bottom;

  .retained (NOLOAD) : { __retained_start = .; *(.retained .retained.*) } > BKPSRAM

  /DISCARD/ : { *(.ARM.attributes.discard) }
}

ASSERT(__heap_start - ORIGIN(RAM) <= __image_budget,
       "code and data exceed 426,712 bytes: the heap would be smaller than 2,128,168 bytes")

/* The facts of the stub's texts that the packer needs too, kept here once: the version text that
   the caption's "%1" receives, and the sizes, in bytes with the terminator, of the buffers that
   LoadStringA fills (a double-byte code page may take two bytes for a character). Plain defines
   only, like resource_ids.h: the runtime-less stub and the host packer both include it. */
#ifndef STUB_UI_TEXTS_H
#define STUB_UI_TEXTS_H

#define STUB_VERSION_TEXT "1.1.2"
#define STUB_TEXT_BUFFER_SIZE 4096   /* LoadText's one shared buffer */
#define STUB_CAPTION_BUFFER_SIZE 128 /* the error box's caption pattern */

#endif

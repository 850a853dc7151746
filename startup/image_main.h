/* The image's entry on the simulated board, where the process has a main of its own. */
#ifndef KESTRUM_STARTUP_IMAGE_MAIN_H
#define KESTRUM_STARTUP_IMAGE_MAIN_H

#ifdef __cplusplus
extern "C" {
#endif

int kestrum_image_main(void);

#ifdef __cplusplus
}
#endif

#endif

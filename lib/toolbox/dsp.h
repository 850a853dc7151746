/* Signal smoothing for measured values. */
#ifndef KESTRUM_LIB_TOOLBOX_DSP_H
#define KESTRUM_LIB_TOOLBOX_DSP_H

#ifdef __cplusplus
extern "C" {
#endif

/* First-order low-pass: alpha x prev_output + (1 - alpha) x input. */
float dsp_low_pass(float input, float prev_output, float alpha);

#ifdef __cplusplus
}
#endif

#endif

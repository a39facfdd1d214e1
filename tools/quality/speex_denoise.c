/* Speex preprocessor noise suppression over raw mono 16-bit PCM, stdin to stdout.
 * Usage: speex_denoise RATE [SUPPRESS_DB]   (10 ms frames; default suppression -30 dB) */
#include <speex/speex_preprocess.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: speex_denoise RATE [SUPPRESS_DB]\n");
    return 2;
  }
  int rate = atoi(argv[1]);
  int suppress = argc > 2 ? atoi(argv[2]) : -30;
  int frame = rate / 100;
  SpeexPreprocessState* st = speex_preprocess_state_init(frame, rate);
  int on = 1;
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
  short* buf = malloc(sizeof(short) * frame);
  while (fread(buf, sizeof(short), frame, stdin) == (size_t)frame) {
    speex_preprocess_run(st, buf);
    fwrite(buf, sizeof(short), frame, stdout);
  }
  free(buf);
  speex_preprocess_state_destroy(st);
  return 0;
}

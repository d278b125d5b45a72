/* Encodes 16-bit mono PCM (raw, 8 kHz for nb, 16 kHz for wb) from stdin into an AMR storage file on stdout. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>
int main(int argc, char** argv) {
    if (argc < 4) { fprintf(stderr, "usage: amrenc nb|wb MODE DTX < pcm > amr\n"); return 2; }
    int wb = strcmp(argv[1], "wb") == 0, mode = atoi(argv[2]), dtx = atoi(argv[3]);
    int n = wb ? 320 : 160;
    short pcm[320];
    unsigned char out[512];
    void* st = wb ? E_IF_init() : Encoder_Interface_init(dtx);
    fputs(wb ? "#!AMR-WB\n" : "#!AMR\n", stdout);
    while (fread(pcm, 2, n, stdin) == (size_t)n) {
        int len = wb ? E_IF_encode(st, mode, pcm, out, dtx) : Encoder_Interface_Encode(st, (enum Mode)mode, pcm, out, 0);
        fwrite(out, 1, len, stdout);
    }
    if (wb) E_IF_exit(st); else Encoder_Interface_exit(st);
    return 0;
}

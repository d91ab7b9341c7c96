/* A host in C: converts a MOD module in memory and renders the whole song
 * into a WAV file, through the library's C interface alone.
 *
 *   c_host IN.mod OUT.wav
 *
 * The WAV file is byte for byte what `tunepak-play IN.mod --wav OUT.wav`
 * writes. */
#include <stdio.h>
#include <stdlib.h>

#include <tunepak/tunepak.h>

/* The whole file at `path` in a new buffer (free() it), or NULL. */
static unsigned char* read_file(const char* path, size_t* size) {
  unsigned char* bytes = NULL;
  long length;
  FILE* in = fopen(path, "rb");
  if (in == NULL) return NULL;
  if (fseek(in, 0, SEEK_END) == 0 && (length = ftell(in)) >= 0 && fseek(in, 0, SEEK_SET) == 0) {
    bytes = malloc(length > 0 ? (size_t)length : 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)length, in) != (size_t)length) {
      free(bytes);
      bytes = NULL;
    }
    *size = (size_t)length;
  }
  fclose(in);
  return bytes;
}

static int fail(const char* what) {
  fprintf(stderr, "c_host: %s: %s\n", what, tp_error_message());
  return 1;
}

int main(int argc, char** argv) {
  enum { Chunk = 50 }; /* blocks rendered at a time: one second */
  static uint8_t blocks[Chunk * TP_BLOCK_BYTES];
  uint8_t header[TP_WAV_HEADER_SIZE];
  unsigned char* mod;
  uint8_t* file = NULL;
  size_t mod_size = 0, file_size = 0;
  uint32_t total, done;
  int written;
  FILE* out;

  if (argc != 3) {
    fprintf(stderr, "usage: c_host IN.mod OUT.wav\n");
    return 2;
  }
  mod = read_file(argv[1], &mod_size);
  if (mod == NULL) {
    fprintf(stderr, "c_host: cannot read %s\n", argv[1]);
    return 1;
  }

  /* The converted module file, as tunepak writes it; loaded, it is the song,
   * which keeps what it needs of it. */
  if (tp_convert(mod, mod_size, &file, &file_size) != TP_OK) return fail(argv[1]);
  free(mod);
  if (tp_song_load(file, file_size) != TP_OK) return fail(argv[1]);
  tp_free(file);
  if (tp_song_start(0) != TP_OK) return fail("start");

  /* The header, then every block that holds the song. */
  out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "c_host: cannot write %s\n", argv[2]);
    return 1;
  }
  total = tp_song_duration_blocks();
  tp_wav_header(header, total * TP_BLOCK_BYTES);
  written = fwrite(header, 1, sizeof header, out) == sizeof header;
  for (done = 0; done < total && written; done += Chunk) {
    uint32_t n = total - done < Chunk ? total - done : Chunk;
    if (tp_render(blocks, n) != (int)n) return fail("render");
    written = fwrite(blocks, TP_BLOCK_BYTES, n, out) == n;
  }
  if (fclose(out) != 0 || !written) {
    fprintf(stderr, "c_host: writing %s failed\n", argv[2]);
    return 1;
  }
  printf("tunepak %s: %s (%lu bytes, converted to %lu) played for %.1f s into %s\n", tp_version(), argv[1],
         (unsigned long)mod_size, (unsigned long)file_size, (double)tp_song_duration_frames() / TP_FRAME_RATE,
         argv[2]);
  tp_song_unload();
  return 0;
}

// ZRDBCS: double-byte-aware classification, string and memory functions.
//
// A character is one single byte, or a lead byte of the process's code page followed by one more
// byte (the trail byte). The functions below never split such a character: a search never matches
// inside one, a copy or fill never leaves half of one, case mapping never touches one.
//
// The `mc_` functions take a character as a 16-bit code (high byte a lead byte: the double-byte
// character high, low in string order; otherwise the single byte of the low byte) and write a
// blank where a length limit would cut a double-byte character. The `ms_` functions take a
// character by pointer, write the byte at `pad` instead of that blank (null: a blank, but NUL in
// `ms_strncat`) and report it through `cut` (0 on entry, 1 when a pad byte was written); `cut` may
// be null.
//
// A lead byte directly before a string's terminator (a malformed string, see `dbcsvld`) is taken
// as a single byte, so that no function reads or writes beyond the terminator.
#pragma once
#include <atomic>

// The lead-byte table: entry b is 1 when byte b is a lead byte, else 0. Tables are never changed
// once published; `initdbcs` publishes a new one only when the code page's ranges differ.
extern std::atomic<const unsigned char*> _dbcs_type;
// Entries 128 to 255 of the lead-byte table (entry i = entry 128 + i).
extern std::atomic<const unsigned char*> _extended_dbcs_type;
// 1 when the code page has at least one lead-byte range.
extern std::atomic<int> _dbcs_cp;

// Classification and navigation.
int initdbcs();                                     // loads the tables; returns _dbcs_cp
int dbcsvld(char* s, int* position, int cut);       // 0 (and 1-based position) at a lone lead byte
char* FirstByte(const char* start, const char* p);  // start of the character holding p
int getctype(const char* s, unsigned offset);       // 0 single, 1 lead, 2 trail byte
int IsSbcsStr(const char* s);                       // 1 when no byte is a lead byte
char* NextChar(const char* p);
char* PrevChar(const char* start, const char* p);
char* SplitLine(const char* src, char* dst, int max);  // rest of src, or null when copied whole
int StrlenSoSi(const char* s);                         // length + 2 per run of double-byte chars

// Memory functions.
void* mc_memccpy(void* dst, const void* src, unsigned short c, unsigned count);
void* ms_memccpy(void* dst, const void* src, const char* c, unsigned count, const char* pad,
                 int* cut);
void* mc_memchr(const void* area, unsigned short c, unsigned count);
void* ms_memchr(const void* area, const char* c, unsigned count);
void* mc_memcpy(void* dst, const void* src, unsigned count);
void* ms_memcpy(void* dst, const void* src, unsigned count, const char* pad, int* cut);
int mc_memicmp(const void* a, const void* b, unsigned count);
void* mc_memmove(void* dst, const void* src, unsigned count);
void* ms_memmove(void* dst, const void* src, unsigned count, const char* pad, int* cut);
void* mc_memset(void* area, unsigned short c, unsigned count);
void* ms_memset(void* area, const char* c, unsigned count, const char* pad);

// String functions.
char* mc_strchr(const char* s, unsigned short c);
char* ms_strchr(const char* s, const char* c);
char* mc_strrchr(const char* s, unsigned short c);
char* ms_strrchr(const char* s, const char* c);
int mc_stricmp(const char* a, const char* b);
int mc_strnicmp(const char* a, const char* b, int count);
char* mc_strlwr(char* s);
char* mc_strupr(char* s);
char* mc_strncat(char* dst, const char* src, unsigned count);
char* ms_strncat(char* dst, const char* src, unsigned count, const char* pad, int* cut,
                 int overrun);
// Copies at most `count` bytes, fills the rest of the count with NUL when the source is shorter,
// writes no terminator when it is not; a double-byte character cut by the count becomes a blank.
// It also keeps whole the characters of the string that `dst` held: while that old string goes
// on past the copy, an old double-byte character whose first byte was overwritten gets a blank
// for its second byte (which may be the byte at `count`). `dst` must hold a string (an empty
// one will do): clear it first when it holds none.
char* mc_strncpy(char* dst, const char* src, unsigned count);
// As mc_strncpy with the pad; with `overrun` a cut character is copied whole, one byte beyond the
// count. `status`: 64 the source ended and the rest was filled with NUL (also for count 0).
// Else 16 when the count ended inside the old string, 32 when the old string had ended there
// (or, with an overrun, ends right behind the count), plus 1 when the last position got the pad,
// 2 for an overrun, 4 when an old second byte got the pad, 8 when a double-byte source
// character was left out and the last position keeps the old byte: 16, 17, 18, 20, 22, 24, 32,
// 33, 34.
char* ms_strncpy(char* dst, const char* src, unsigned count, const char* pad, int* status,
                 int overrun);
char* mc_strnset(char* s, unsigned short c, unsigned count);
char* ms_strnset(char* s, const char* c, unsigned count, const char* pad, int* cut);
char* mc_strset(char* s, unsigned short c);
char* ms_strset(char* s, const char* c, const char* pad, int* cut);
char* mc_strrev(char* s);
char* mc_strstr(const char* s, const char* pattern);
int mc_strspn(const char* s, const char* set);
int mc_strcspn(const char* s, const char* set);
char* mc_strpbrk(const char* s, const char* set);
// Tokenizer with one saved position per thread: a null `s` continues in the calling thread's own
// string (null when the thread has none).
char* mc_strtok(char* s, const char* delimiters);

/* sodium_init picks the fastest code of every primitive that has several. The launcher calls
 * only BLAKE2b (whose choice stays libsodium's own), Ed25519 verification and SHA-512, which
 * have one; these are the choosers of the primitives it never calls, whose code is left out of
 * the Windows builds. With nothing to choose from they choose nothing; a call of one of those
 * primitives would not link. (ChaCha20 is kept where randombytes.c keeps all of its code.) */
int _crypto_onetimeauth_poly1305_pick_best_implementation(void);
int _crypto_pwhash_argon2_pick_best_implementation(void);
int _crypto_scalarmult_curve25519_pick_best_implementation(void);
int _crypto_stream_chacha20_pick_best_implementation(void);
int _crypto_stream_salsa20_pick_best_implementation(void);

int _crypto_onetimeauth_poly1305_pick_best_implementation(void) { return 0; }
int _crypto_pwhash_argon2_pick_best_implementation(void) { return 0; }
int _crypto_scalarmult_curve25519_pick_best_implementation(void) { return 0; }
#ifndef TOVU_SODIUM_WITH_CHACHA20
int _crypto_stream_chacha20_pick_best_implementation(void) { return 0; }
#endif
int _crypto_stream_salsa20_pick_best_implementation(void) { return 0; }

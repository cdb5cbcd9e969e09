// Stub info types, implementations and method records for the framework
// tests.  The stub digest is a tiny checksum with the digest shapes; the stub
// keyed method can be told to fail in each slot; the stub key types store a
// byte string and derive a second form from it.
#ifndef TKCRYPT_TESTS_TOOLKIT_TK_TEST_STUBS_H
#define TKCRYPT_TESTS_TOOLKIT_TK_TEST_STUBS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "toolkit/tk.h"

namespace tkstub {

// ---- call log ---------------------------------------------------------------
struct Counters {
  int sizeCalls = 0;
  int initCalls = 0;
  int updateCalls = 0;
  int finalCalls = 0;
  int cleanupCalls = 0;
  int deriveCalls = 0;
  int getCalls = 0;
  void *lastCleanupData = nullptr;
  const void *lastKeyInfo = nullptr;
  void *lastParam = nullptr;
  uint32_t lastMode = 0;
};
inline Counters g;
inline void reset() { g = Counters{}; }

// ---- stub digest: 8-byte checksum, {sum, weighted sum} big-endian ---------
struct SumState {
  uint32_t sum;
  uint32_t weighted;
  uint32_t magic;  // set by init; cleared by the cleanup
};
constexpr uint32_t kSumMagic = 0x53554D31u;

inline int sum_size(uint32_t *size, void *, const TkMethodRecord *, TkOwnerRecord *) {
  ++g.sizeCalls;
  *size = sizeof(SumState);
  return 0;
}
inline int sum_init(void *ctx, void *, const TkMethodRecord *, TkOwnerRecord *, const TkCancel *) {
  ++g.initCalls;
  auto *s = static_cast<SumState *>(ctx);
  s->sum = 0;
  s->weighted = 0;
  s->magic = kSumMagic;
  return 0;
}
inline int sum_update(void *ctx, const uint8_t *data, uint32_t len, const TkCancel *) {
  auto *s = static_cast<SumState *>(ctx);
  uint32_t a = s->sum, b = s->weighted;
  for (uint32_t i = 0; i < len; ++i) {
    a += data[i];
    b += a;
  }
  s->sum = a;
  s->weighted = b;
  return 0;
}
inline int sum_final(void *ctx, uint8_t *out, uint32_t *outLen, uint32_t maxOut,
                     const TkCancel *) {
  ++g.finalCalls;
  if (maxOut < 8) return ALG_E_OUTPUT_SHORT;
  auto *s = static_cast<SumState *>(ctx);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(s->sum >> (24 - 8 * i));
    out[4 + i] = static_cast<uint8_t>(s->weighted >> (24 - 8 * i));
  }
  *outLen = 8;
  s->sum = s->weighted = 0;
  return 0;
}
inline int sum_output_size(void *, uint32_t *size) {
  *size = 8;
  return 0;
}
inline const TkMethod kSumDigest = {
    .context_size = {.plain = sum_size},
    .init = {.digest = sum_init},
    .update = {.stream = sum_update},
    .final = {.keyed = sum_final},
    .output_size = {.digest = sum_output_size},
    .block_size = {.other = nullptr},
    .attach_cleanup = {.other = nullptr},
};
// The checksum computed directly, for expectations.
inline std::vector<uint8_t> sum_of(const uint8_t *data, size_t len) {
  SumState s{};
  sum_update(&s, data, static_cast<uint32_t>(len), nullptr);
  std::vector<uint8_t> out(8);
  uint32_t n = 0;
  int saved = g.finalCalls;
  sum_final(&s, out.data(), &n, 8, nullptr);
  g.finalCalls = saved;
  return out;
}

// ---- stub keyed method whose slots fail on request ------------------------
struct KeyedBehaviour {
  int sizeCode = 0;  // algorithm-tier code answered by context_size
  int initCode = 0;  // by init
  uint32_t size = 16;
  bool attach = false;  // attach_cleanup installs keyed_cleanup
};

struct KeyedState {
  uint32_t magic;
  uint32_t bytesSeen;
  uint8_t fill[8];
};

inline void keyed_cleanup(void *data) {
  ++g.cleanupCalls;
  g.lastCleanupData = data;
}

// Keyed stub number N; its behaviour is set by the test before a walk.
template <int N>
struct KeyedStub {
  static inline KeyedBehaviour behaviour{};
  static int size(uint32_t *size, const void *, void *, const TkMethodRecord *, TkOwnerRecord *) {
    ++g.sizeCalls;
    *size = behaviour.size;
    return behaviour.sizeCode;
  }
  static int init(void *ctx, const void *keyInfo, void *param, uint32_t mode,
                  const TkMethodRecord *, TkOwnerRecord *, const TkCancel *) {
    ++g.initCalls;
    g.lastKeyInfo = keyInfo;
    g.lastParam = param;
    g.lastMode = mode;
    if (behaviour.size >= sizeof(KeyedState)) {
      auto *state = static_cast<KeyedState *>(ctx);
      std::memset(state, 0, sizeof *state);
      state->magic = 0x4B000000u + N;
    }
    return behaviour.initCode;
  }
  static int update(void *ctx, const uint8_t *, uint32_t len, const TkCancel *) {
    ++g.updateCalls;
    static_cast<KeyedState *>(ctx)->bytesSeen += len;
    return 0;
  }
  static int generate(void *, uint8_t *out, uint32_t len, const TkCancel *) {
    ++g.finalCalls;
    std::memset(out, 0xA0 + N, len);
    return 0;
  }
  static int attach(TkSecureBuffer *buffer) {
    if (behaviour.attach) buffer->cleanup = keyed_cleanup;
    return 0;
  }
  static inline const TkMethod method = {
      .context_size = {.keyed = size},
      .init = {.keyed = init},
      .update = {.stream = update},
      .final = {.generate = generate},
      .output_size = {.other = nullptr},
      .block_size = {.other = nullptr},
      .attach_cleanup = {.attach = attach},
  };
};

// ---- stub key-info types ----------------------------------------------------
// The stored form: a TkItem copied into key memory.  The derived form: a
// TkItem holding the stored bytes reversed, or 527 when the stored form is
// empty.
inline int stored_set(TkKey *key, const void *info);
inline int derived_derive(void **value, TkKey *key);
inline int never_derive(void **, TkKey *) {
  ++g.deriveCalls;
  return TK_E_KEY_INFO_FORM;
}
inline const TkKeyInfoType kStoredKey = {stored_set, nullptr};
inline const TkKeyInfoType kDerivedKey = {nullptr, derived_derive};
inline const TkKeyInfoType kUnderivableKey = {nullptr, never_derive};

inline int stored_set(TkKey *key, const void *info) {
  const auto *in = static_cast<const TkItem *>(info);
  TkItem *item = nullptr;
  int rc = tk_alloc(key, &item, sizeof(TkItem));
  if (rc != 0) return rc;
  item->length = in->length;
  item->data = nullptr;
  rc = tk_alloc_copy(key, &item->data, in->data, static_cast<uint32_t>(in->length));
  if (rc != 0) return rc;
  rc = tk_info_push(key, &kStoredKey, item);
  if (rc != 0) return rc;
  key->tag |= 0x86u;
  return 0;
}
inline int derived_derive(void **value, TkKey *key) {
  ++g.deriveCalls;
  TkItem *stored = nullptr;
  int rc = tk_info_find(key, &stored, &kStoredKey);
  if (rc != 0) return TK_E_KEY_INFO_FORM;
  TkItem *item = nullptr;
  rc = tk_alloc(key, &item, sizeof(TkItem));
  if (rc != 0) return rc;
  item->length = stored->length;
  rc = tk_alloc(key, &item->data, static_cast<uint32_t>(stored->length));
  if (rc != 0) return rc;
  for (int32_t i = 0; i < stored->length; ++i) item->data[i] = stored->data[stored->length - 1 - i];
  *value = item;
  return 0;
}
inline int stored_key_getter(const void **d) {
  *d = &kStoredKey;
  return 1;
}
inline int kind2_key_getter(const void **d) {
  *d = &kStoredKey;
  return 2;
}

// ---- stub algorithm-info types ----------------------------------------------
// Digest type: the digest context's algorithm type is the info type itself.
inline const TkAlgInfoMethods kDigestInfoMethods = {tk_info_push_empty, digest_make_context,
                                                    nullptr, 0};
inline const TkAlgInfoType kDigestInfo = {&kDigestInfoMethods};
inline int digest_getter(const void **d) {
  *d = &kDigestInfo;
  return 0;
}

// Parametrised type: stores a copy of a uint32 parameter; the generic
// context gets it as param.
inline int param_set(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  uint32_t *value = nullptr;
  int rc = tk_alloc_copy(alg, &value, info, sizeof(uint32_t));
  if (rc != 0) return rc;
  return tk_info_push(alg, type, value);
}
inline const TkAlgInfoMethods kParamInfoMethods = {param_set, tk_info_make_method_context,
                                                   nullptr, 0};
inline const TkAlgInfoType kParamInfo = {&kParamInfoMethods};
inline int param_getter(const void **d) {
  *d = &kParamInfo;
  return 0;
}
// Same shape but without a value: make_context finds nothing.
inline int nop_set(const TkAlgInfoType *, TkAlgorithm *, const void *) { return 0; }
inline const TkAlgInfoMethods kNoValueMethods = {nop_set, tk_info_make_method_context, nullptr, 0};
inline const TkAlgInfoType kNoValueInfo = {&kNoValueMethods};

// Info-only type: a null context.
inline const TkAlgInfoMethods kInfoOnlyMethods = {tk_info_push_empty, tk_null_context_make,
                                                  nullptr, 0};
inline const TkAlgInfoType kInfoOnly = {&kInfoOnlyMethods};

// A derived algorithm info: get allocates a word in object memory.
inline int derived_alg_get(const TkAlgInfoType *, void **value, TkAlgorithm *alg) {
  ++g.getCalls;
  uint32_t *word = nullptr;
  int rc = tk_alloc(alg, &word, sizeof(uint32_t));
  if (rc != 0) return rc;
  *word = 0xD1D1D1D1u;
  *value = word;
  return 0;
}
inline const TkAlgInfoMethods kDerivedAlgMethods = {nop_set, nullptr, derived_alg_get,
                                                    TK_ADDON_ANY_TIME};
inline const TkAlgInfoType kDerivedAlgInfo = {&kDerivedAlgMethods};

// Add-on types gated by the flag bits, and one accepted any time.
inline const TkAlgInfoMethods kBlock8Methods = {tk_info_push_empty, nullptr, nullptr,
                                                TK_ALG_ALLOW_BLOCK8};
inline const TkAlgInfoType kBlock8Info = {&kBlock8Methods};
inline const TkAlgInfoMethods kAnyTimeMethods = {tk_info_push_empty, nullptr, nullptr,
                                                 TK_ADDON_ANY_TIME};
inline const TkAlgInfoType kAnyTimeInfo = {&kAnyTimeMethods};

// ---- records ---------------------------------------------------------------
inline const TkMethodRecord kSumRecord = {&kDigestInfo, 0, nullptr, &kSumDigest, nullptr};
inline const TkMethodRecord *const kSumList[] = {&kSumRecord, nullptr};

}  // namespace tkstub

#endif

// Generic info handlers: algorithm identifiers, parameters, byte-item keys,
// parameter records, add-on types and saved state.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "common/alloc_seam.h"
#include "common/asn1_test_util.h"
#include "toolkit/info_generic.h"
#include "toolkit/pkcs1_sig.h"
#include "toolkit/sha1.h"
#include "toolkit/sigcheck.h"

namespace {

using tktest::Bytes;
using tktest::H;
using tktest::Item;
using tktest::ItemBytes;

// An algorithm object destroyed at scope end.
struct Alg {
  // Stays null if tk_alg_create fails. The constructor reports that with EXPECT because ASSERT
  // macros return from the enclosing function and cannot be used in a constructor.
  TkAlgorithm *a = nullptr;
  Alg() { EXPECT_EQ(tk_alg_create(&a), 0); }
  ~Alg() { tk_alg_destroy(&a); }
};

// ---- algorithm identifiers --------------------------------------------------

const uint8_t kSha1Oid[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
// The DER encoding of NULL: tag 05, length 0. kNullParams points straight at these two bytes, so
// its length of 2 has to match the array.
uint8_t kNull[] = {0x05, 0x00};
const TkItem kNullParams = {kNull, 2};
// Ties the five OID bytes to the type that receives the info (tk_sha1_info_type), the handlers for
// the parameters and the one parameter value they accept. The 5 is the array's length and must
// change with it.
const TkAlgIdType kSha1AlgId = {&tk_alg_id_methods, {0, 0}, kSha1Oid, 5,
                                &tk_fixed_params_handlers, &tk_sha1_info_type, &kNullParams};
int Sha1AlgIdGetter(const void **d) {
  *d = &kSha1AlgId;
  return 0;
}
// The cast relies on TkAlgIdType beginning with the same method-table pointer that TkAlgInfoType
// begins with. Moving that member would break each lookup made through this pointer.
const TkAlgInfoType *Sha1AlgIdType() { return reinterpret_cast<const TkAlgInfoType *>(&kSha1AlgId); }

// Selection works by type: an object whose info is of tk_sha1_info_type finds sha1_method here.
// The list below ends with a null pointer, which has to stay last.
const TkMethodRecord kSha1Record = {&tk_sha1_info_type, 0, nullptr, &sha1_method, nullptr};
const TkMethodRecord *const kSha1List[] = {&kSha1Record, nullptr};

// In the full form the outer length 09 is 7 bytes of OID element (06 05 plus five) and 2 bytes of
// NULL. The rows change one part at a time, so each error code belongs to one kind of damage.
TEST(InfoAlgId, Sha1IdentifierEncodesAndDecodes) {
  struct Case {
    const char *in;
    int rc;
  } cases[] = {
      {"30 09 06 05 2B 0E 03 02 1A 05 00", 0},
      {"30 07 06 05 2B 0E 03 02 1A", 0},                  // parameters absent
      {"30 09 06 05 2B 0E 03 02 1A 05 00 FF", 0},         // trailing bytes not examined
      {"30 09 06 05 2B 0E 03 02 1B 05 00", TK_E_BAD_ALG_ID},   // OID differs in one byte
      {"30 08 06 04 2B 0E 03 02 05 00", TK_E_BAD_ALG_ID},      // OID shorter
      {"30 0A 06 05 2B 0E 03 02 1A 04 01 00", TK_E_BAD_DATA},  // other parameters
      {"30 09 06 05 2B 0E 03 02 1A 05 01", TK_E_BAD_LENGTH},   // truncated: 2048 mapped
      {"31 09 06 05 2B 0E 03 02 1A 05 00", TK_E_BAD_DATA},     // wrong tag: 2055 mapped
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    Alg alg;
    Bytes in = H(c.in);
    TkItem item = Item(in);
    ASSERT_EQ(tk_alg_set_info(alg.a, Sha1AlgIdGetter, &item), c.rc);
    // A refused identifier leaves nothing to encode or to digest with, so only accepted rows go
    // on.
    if (c.rc) continue;
    // The identifier type built the SHA-1 digest context and the encoding
    // comes back in DER with the fixed parameters.
    TkItem *enc = nullptr;
    // The expected encoding is the same for each accepted row. The row without parameters (30 07)
    // therefore comes back as 30 09 with 05 00 added, and the row with a trailing FF comes back
    // without it.
    ASSERT_EQ(tk_alg_get_info(alg.a, &enc, Sha1AlgIdType()), 0);
    EXPECT_EQ(ItemBytes(enc), H("30 09 06 05 2B 0E 03 02 1A 05 00"));
    // No key is passed because a plain digest needs none. In this use tk_verify_final compares the
    // computed digest with the 20 bytes it is given, here the SHA-1 of "abc".
    ASSERT_EQ(tk_verify_init(alg.a, nullptr, kSha1List, nullptr), 0);
    ASSERT_EQ(tk_verify_update(alg.a, reinterpret_cast<const uint8_t *>("abc"), 3, nullptr), 0);
    Bytes digest = H("A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(tk_verify_final(alg.a, digest.data(), 20, nullptr, nullptr), 0);
  }
  // An object that was never given any info has to answer with an error and not with an empty
  // result.
  Alg empty;
  void *v = nullptr;
  EXPECT_EQ(tk_alg_get_info(empty.a, &v, Sha1AlgIdType()), TK_E_NO_INFO);
}

TEST(InfoAlgId, EveryPathReleasesWipedMemory) {
  // The return codes only steer the flow here, since any of these calls may be the one that runs
  // out of memory. What matters is that each path which created an object reaches tk_alg_destroy.
  tktest::ForEachAllocFailure([](long) {
    TkAlgorithm *a = nullptr;
    if (tk_alg_create(&a)) return;
    Bytes in = H("30 09 06 05 2B 0E 03 02 1A 05 00");
    TkItem item = Item(in);
    if (tk_alg_set_info(a, Sha1AlgIdGetter, &item) == 0) {
      void *v = nullptr;
      tk_alg_get_info(a, &v, Sha1AlgIdType());
    }
    tk_alg_destroy(&a);
  });
}

// The calls run in a fixed order on one object: both refused values come first, so the following
// get also shows that a refused set leaves nothing behind.
TEST(InfoAlgId, FixedParameterItem) {
  Alg alg;
  Bytes exact = H("05 00"), longer = H("05 00 00"), other = H("05 01");
  TkItem e = Item(exact), l = Item(longer), o = Item(other), none{nullptr, 0};
  // The item 05 00 00 begins with the expected two bytes, so a comparison that ignored the length
  // would wrongly accept it.
  EXPECT_EQ(tk_fixed_params_set(Sha1AlgIdType(), alg.a, &l), TK_E_BAD_DATA);
  EXPECT_EQ(tk_fixed_params_set(Sha1AlgIdType(), alg.a, &o), TK_E_BAD_DATA);
  TkItem got{};
  EXPECT_EQ(tk_fixed_params_get(Sha1AlgIdType(), &got, alg.a), TK_E_NO_INFO);  // nothing set
  // An item with null data and length 0 stands for absent parameters and is accepted just like the
  // exact value.
  EXPECT_EQ(tk_fixed_params_set(Sha1AlgIdType(), alg.a, &none), 0);
  EXPECT_EQ(tk_fixed_params_set(Sha1AlgIdType(), alg.a, &e), 0);
  ASSERT_EQ(tk_fixed_params_get(Sha1AlgIdType(), &got, alg.a), 0);
  EXPECT_EQ(ItemBytes(&got), exact);
  // The get call filled the item with allocated bytes that belong to the caller, so the test has
  // to free them itself.
  tkmem_free(got.data);
}

// An 8-byte parameter (an IV): the related type keeps a copy of the bytes.
int IvSet(const TkAlgInfoType *type, TkAlgorithm *alg, const void *info) {
  uint8_t *copy = nullptr;
  // The length is fixed at 8 and info carries none of its own, so the caller must supply at least
  // 8 readable bytes. The octet-string handlers named in kDes3AlgId refuse other lengths, as the
  // 7-byte case below shows.
  int rc = tk_alloc_copy(alg, &copy, info, 8);
  if (rc) return rc;
  return tk_info_push(alg, type, copy);
}
const TkAlgInfoMethods kIvMethods = {IvSet, tk_null_context_make, nullptr, 0};
const TkAlgInfoType kIvType = {&kIvMethods};
const uint8_t kDes3Oid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};
// The last member is null, unlike in kSha1AlgId, because the parameter differs from message to
// message and there is no fixed value to compare with.
const TkAlgIdType kDes3AlgId = {&tk_alg_id_methods, {0, 0}, kDes3Oid, 8,
                                &tk_octet8_params_handlers, &kIvType, nullptr};
int Des3AlgIdGetter(const void **d) {
  *d = &kDes3AlgId;
  return 0;
}

// The outer length 14 hex is 20 bytes: 10 for the OID element (06 08 plus eight) and 10 for the
// octet string (04 08 plus eight). Absent parameters are an error here, whereas the SHA-1
// identifier accepts them.
TEST(InfoAlgId, OctetStringOf8Parameters) {
  struct Case {
    const char *in;
    int rc;
  } cases[] = {
      {"30 14 06 08 2A 86 48 86 F7 0D 03 07 04 08 01 02 03 04 05 06 07 08", 0},
      {"30 13 06 08 2A 86 48 86 F7 0D 03 07 04 07 01 02 03 04 05 06 07", TK_E_BAD_DATA},
      {"30 0D 06 08 2A 86 48 86 F7 0D 03 07 02 01 05", TK_E_BAD_DATA},  // INTEGER: 2049
      {"30 0A 06 08 2A 86 48 86 F7 0D 03 07", TK_E_BAD_LENGTH},         // absent: 2048
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.in);
    Alg alg;
    Bytes in = H(c.in);
    TkItem item = Item(in);
    ASSERT_EQ(tk_alg_set_info(alg.a, Des3AlgIdGetter, &item), c.rc);
    if (c.rc) continue;
    TkItem *enc = nullptr;
    ASSERT_EQ(tk_alg_get_info(alg.a, &enc, reinterpret_cast<const TkAlgInfoType *>(&kDes3AlgId)),
              0);
    // Getting the input back byte for byte shows that the stored copy of the IV, and not a fixed
    // value, goes into the encoding.
    EXPECT_EQ(ItemBytes(enc), in);
  }
}

// ---- byte-item key ---------------------------------------------------------------

TEST(InfoByteItem, KeyHoldsACopy) {
  TkKey *key = nullptr;
  ASSERT_EQ(tk_key_create(&key), 0);
  Bytes b = H("00 01 02 03");
  TkItem in = Item(b);
  ASSERT_EQ(tk_key_set_info(key, tk_info_byte_item, &in), 0);
  b[1] = 0xFF;  // the key does not point at the caller's bytes
  const void *type = nullptr;
  // This getter answers 1 while the getters defined in these tests answer 0, so a nonzero result
  // from it is no failure.
  EXPECT_EQ(tk_info_byte_item(&type), 1);
  TkItem *got = nullptr;
  ASSERT_EQ(tk_key_get_info(key, &got, static_cast<const TkKeyInfoType *>(type)), 0);
  // Byte 1 is still 01 although the caller's buffer now holds FF there. The item is read before
  // the key is destroyed and is not freed by the test.
  EXPECT_EQ(ItemBytes(got), H("00 01 02 03"));
  tk_key_destroy(&key);
}

// ---- parameter records --------------------------------------------------------------

// A test implementation whose context begins with the parameter fields.
int ParamSize(uint32_t *size, void *, const TkMethodRecord *, TkOwnerRecord *) {
  *size = sizeof(TkParamFields);
  return 0;
}
int ParamInit(void *ctx, void *, const TkMethodRecord *, TkOwnerRecord *, const TkCancel *) {
  // The starting values differ from those the tests write, so a kept field can be told from a
  // written one. Clearing the rest leaves recordSupport at 0, which is why a record flag of 1 is
  // refused until a test raises it.
  TkParamFields *f = static_cast<TkParamFields *>(ctx);
  std::memset(f, 0, sizeof *f);
  f->pairValue = 100;
  f->pairMode = 1;
  f->recordMax = 200;
  return 0;
}
TkMethod MakeParamMethod() {
  // Value-initialising clears each slot that is not set, so this method offers a context size and
  // a digest init and nothing else.
  TkMethod m{};
  m.context_size.plain = ParamSize;
  m.init.digest = ParamInit;
  return m;
}
const TkMethod kParamMethod = MakeParamMethod();
// digest_make_context is what makes the object's context a TkDigestContext, and Fields() depends
// on that when it casts.
const TkAlgInfoMethods kParamAlgMethods = {tk_info_push_empty, digest_make_context, nullptr, 0};
const TkAlgInfoType kParamAlg = {&kParamAlgMethods};
int ParamAlgGetter(const void **d) {
  *d = &kParamAlg;
  return 0;
}
const TkMethodRecord kParamRecord = {&kParamAlg, 0, nullptr, &kParamMethod, nullptr};
const TkMethodRecord *const kParamList[] = {&kParamRecord, nullptr};

// Parameter types that list the test implementation as laid out for them.
const TkMethod *const kParamImplementations[] = {&kParamMethod, nullptr};
// The slots are, in order, the set handler, the step that supplies the context, and the get
// handler. tk_context_get reuses the existing context, so these types can be set on an object that
// is already initialised without replacing its state.
const TkAlgInfoMethods kTestPairMethods = {tk_param_pair_set, tk_context_get, tk_param_pair_get,
                                           TK_ADDON_ANY_TIME};
const TkAlgInfoMethods kTestRecordMethods = {tk_param_record_set, tk_context_get,
                                             tk_param_record_get, TK_ADDON_ANY_TIME};
// These types name kParamMethod as an implementation they may write to. The built-in parameter
// types do not, and a later test relies on that difference.
const TkParamType kTestPairType = {&kTestPairMethods, kParamImplementations};
const TkParamType kTestRecordType = {&kTestRecordMethods, kParamImplementations};
int TestParamPair(const void **d) {
  *d = &kTestPairType;
  return 0;
}
int TestParamRecord(const void **d) {
  *d = &kTestRecordType;
  return 0;
}

// Nothing is checked on the way down, so call this only after tk_alg_init_no_key has selected
// kParamMethod. Before that, the context or its implementation data may be missing.
TkParamFields *Fields(TkAlgorithm *alg) {
  return static_cast<TkParamFields *>(
      static_cast<TkDigestContext *>(alg->context)->selection.implContext.data);
}

TEST(InfoParams, PairBoundsAndKeep) {
  Alg alg;
  TkParamPair pair{5, 0};
  // The object is taken through three stages: no context, a context without a selected
  // implementation, and a selected one. The first two give the same error, and only the third has
  // fields to write.
  EXPECT_EQ(tk_alg_set_info(alg.a, TestParamPair, &pair), TK_E_NOT_INITIALISED);  // no context
  ASSERT_EQ(tk_alg_set_info(alg.a, ParamAlgGetter, nullptr), 0);
  EXPECT_EQ(tk_alg_set_info(alg.a, TestParamPair, &pair), TK_E_NOT_INITIALISED);  // not selected
  ASSERT_EQ(tk_alg_init_no_key(alg.a, nullptr, nullptr, kParamList), 0);
  // The rows share one object, so each starts from what the last one left. A value of 0 and a mode
  // of 3 mean keep: from 100/1, {512, 3} gives 512/1 and then {0, 2} gives 512/2. A refused row
  // writes neither field, so {513, 0} leaves the mode at 1.
  struct Case {
    uint32_t value, mode;
    int rc;
    uint32_t wantValue, wantMode;
  } cases[] = {{0, 3, 0, 100, 1},   {513, 0, TK_E_BAD_INFO, 100, 1}, {0, 4, TK_E_BAD_INFO, 100, 1},
               {512, 3, 0, 512, 1}, {0, 2, 0, 512, 2},               {7, 0, 0, 7, 0}};
  for (const Case &c : cases) {
    TkParamPair p{c.value, c.mode};
    EXPECT_EQ(tk_alg_set_info(alg.a, TestParamPair, &p), c.rc);
    EXPECT_EQ(Fields(alg.a)->pairValue, c.wantValue);
    EXPECT_EQ(Fields(alg.a)->pairMode, c.wantMode);
  }
  EXPECT_EQ(tk_alg_set_info(alg.a, TestParamPair, nullptr), TK_E_BAD_INFO);
  const void *type = nullptr;
  TestParamPair(&type);
  TkParamPair *got = nullptr;
  ASSERT_EQ(tk_alg_get_info(alg.a, &got, static_cast<const TkAlgInfoType *>(type)), 0);
  // The last row, {7, 0}, is what must be read back. It also shows that mode 0 is a real setting
  // while value 0 is not.
  EXPECT_EQ(got->value, 7u);
  EXPECT_EQ(got->mode, 0u);
}

TEST(InfoParams, RecordBoundsAndAccumulation) {
  Alg alg;
  ASSERT_EQ(tk_alg_set_info(alg.a, ParamAlgGetter, nullptr), 0);
  ASSERT_EQ(tk_alg_init_no_key(alg.a, nullptr, nullptr, kParamList), 0);
  std::vector<uint8_t> data(1024, 0x11);
  // The rows share one object. The two accepted ones add 1023 bytes each, giving 2046, and the
  // refused ones must add nothing. A flag or flag2 of 2 is accepted, and flag2 becomes 1 only when
  // the second row asks for it.
  struct Case {
    uint32_t count;
    int32_t flag;
    uint32_t len, flag2;
    int rc;
  } cases[] = {
      {10, 2, 1023, 2, 0},               // accumulates 1023
      {10, 2, 1023, 1, 0},               // 2046 in all; flag2 becomes 1
      {10, 2, 1024, 2, TK_E_BAD_INFO},   // longer than a record takes
      {257, 2, 0, 2, TK_E_BAD_INFO},     // above 256
      {201, 2, 0, 2, TK_E_BAD_INFO},     // above recordMax (200)
      {10, 1, 0, 2, TK_E_BAD_INFO},      // nonzero flag not supported
      {10, 3, 0, 2, TK_E_BAD_INFO},
      {10, 2, 0, 3, TK_E_BAD_INFO},
  };
  for (const Case &c : cases) {
    TkParamRecord r{c.count, c.flag, data.data(), c.len, c.flag2};
    EXPECT_EQ(tk_alg_set_info(alg.a, TestParamRecord, &r), c.rc) << c.count << "/" << c.len;
  }
  TkParamFields *f = Fields(alg.a);
  EXPECT_EQ(f->recordDataLength, 2046u);
  EXPECT_EQ(f->recordFlag2, 1u);
  // Index 2045 is the last of the 2046 bytes, so the second record was appended after the first
  // and did not overwrite it.
  EXPECT_EQ(f->recordData[2045], 0x11);
  // With support switched on directly in the implementation's state, the flag value 1 that was
  // refused above is accepted. Null data is fine as long as the length is 0.
  f->recordSupport = 1;
  TkParamRecord ok{1, 1, nullptr, 0, 0};
  EXPECT_EQ(tk_alg_set_info(alg.a, TestParamRecord, &ok), 0);
  EXPECT_EQ(f->recordFlag, 1);
  EXPECT_EQ(f->recordFlag2, 0u);
}

// The built-in parameter types list no implementation: whatever memory the
// selected implementation has, they write nothing into it (542), and a
// context that is not a plain method context is never read as one.
TEST(InfoParams, OnlyImplementationsLaidOutForThemAreWritten) {
  TkParamPair pair{5, 0};
  std::vector<uint8_t> data(16, 0x22);
  TkParamRecord record{1, 2, data.data(), static_cast<uint32_t>(data.size()), 2};
  // The test implementation itself, through the built-in types.
  {
    Alg alg;
    ASSERT_EQ(tk_alg_set_info(alg.a, ParamAlgGetter, nullptr), 0);
    ASSERT_EQ(tk_alg_init_no_key(alg.a, nullptr, nullptr, kParamList), 0);
    EXPECT_EQ(tk_alg_set_info(alg.a, tk_info_param_pair, &pair), TK_E_INFO_UNSUPPORTED);
    EXPECT_EQ(tk_alg_set_info(alg.a, tk_info_param_record, &record), TK_E_INFO_UNSUPPORTED);
    // The value is still the 100 from ParamInit and not the 5 in the pair, so the refusal came
    // before any write.
    EXPECT_EQ(Fields(alg.a)->pairValue, 100u);
  }
  // An initialised SHA-1 object: its state is no parameter record.
  {
    Alg alg;
    ASSERT_EQ(tk_alg_set_info(alg.a, tk_info_sha1, nullptr), 0);
    static const TkMethodRecord sha1Record = {&tk_sha1_info_type, 0, nullptr, &sha1_method, nullptr};
    static const TkMethodRecord *const sha1List[] = {&sha1Record, nullptr};
    ASSERT_EQ(tk_alg_init_no_key(alg.a, nullptr, nullptr, sha1List), 0);
    // The info pointer has to match the getter, because a pair and a record are different
    // structures. The test types are refused too, since their list names kParamMethod and not
    // sha1_method.
    for (TkInfoGetter g : {tk_info_param_pair, tk_info_param_record, TestParamPair, TestParamRecord}) {
      EXPECT_EQ(tk_alg_set_info(alg.a, g, g == tk_info_param_pair || g == TestParamPair
                                              ? static_cast<const void *>(&pair)
                                              : static_cast<const void *>(&record)),
                TK_E_INFO_UNSUPPORTED);
    }
    const uint8_t abc[] = {'a', 'b', 'c'};
    // The four refusals must not have disturbed the digest, so the object still accepts data.
    ASSERT_EQ(tk_verify_update(alg.a, abc, 3, nullptr), 0);
  }
  // A signature object whose verify init failed after the digest was
  // selected: its context is no plain method context.
  {
    Alg alg;
    ASSERT_EQ(tk_alg_set_info(alg.a, tk_info_sig_alg, nullptr), 0);
    TkKey *key = nullptr;
    ASSERT_EQ(tk_key_create(&key), 0);
    // The key was created without any info, so the init cannot succeed. The exact code is of no
    // interest, only that the object is left in this half-prepared state.
    EXPECT_NE(tk_verify_init(alg.a, key, sigcheck_builtin_methods, nullptr), 0);
    for (TkInfoGetter g : {tk_info_param_pair, TestParamPair}) {
      const int rc = tk_alg_set_info(alg.a, g, &pair);
      // Either refusal is accepted, because the point is only that the pair is not written into
      // this kind of context.
      EXPECT_TRUE(rc == TK_E_NOT_INITIALISED || rc == TK_E_INFO_UNSUPPORTED) << rc;
    }
    for (TkInfoGetter g : {tk_info_param_record, TestParamRecord}) {
      const int rc = tk_alg_set_info(alg.a, g, &record);
      EXPECT_TRUE(rc == TK_E_NOT_INITIALISED || rc == TK_E_INFO_UNSUPPORTED) << rc;
    }
    tk_key_destroy(&key);
  }
}

// ---- add-on types and their permission bits ----------------------------------------

// A context with room for a 16-byte block after the attached object.
void *ChainMake(const TkAlgInfoType *type, TkAlgorithm *alg) {
  // Room is taken for the larger structure, since the test views this one context both as
  // TkChainContext and as TkChain16Context. It is cleared before the shared part is set up, and a
  // null return reports a failed allocation.
  void *mem = tkmem_alloc(sizeof(TkChain16Context));
  if (!mem) return nullptr;
  std::memset(mem, 0, sizeof(TkChain16Context));
  return tk_method_context_init(static_cast<TkMethodContext *>(mem), &alg->owner, type, nullptr);
}
const TkAlgInfoMethods kChainMethods = {tk_info_push_empty, ChainMake, nullptr, 0};
const TkAlgInfoType kChainType = {&kChainMethods};
int ChainGetter(const void **d) {
  *d = &kChainType;
  return 0;
}

TEST(InfoAddOn, BlocksNeedTheirPermission) {
  Alg alg;
  ASSERT_EQ(tk_alg_set_info(alg.a, ChainGetter, nullptr), 0);
  void *ctx = alg.a->context;
  uint8_t iv[16];
  // The bytes run from 1 to 16, all different and none zero, so a block that was never copied
  // cannot match by accident in the cleared context.
  for (int i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(tk_alg_set_info(alg.a, tk_info_block8, iv), TK_E_INFO_LOCKED);
  // The permission is checked at two levels with different codes: tk_alg_set_info answers that the
  // info is locked, while the handler called directly answers that there is no info.
  EXPECT_EQ(tk_block8_set(nullptr, alg.a, iv), TK_E_NO_INFO);
  alg.a->flags |= TK_ALG_ALLOW_BLOCK8;
  ASSERT_EQ(tk_alg_set_info(alg.a, tk_info_block8, iv), 0);
  EXPECT_EQ(alg.a->context, ctx);  // the context stays in place
  auto *c8 = static_cast<TkChainContext *>(ctx);
  EXPECT_EQ(std::memcmp(c8->ivBytes, iv, 8), 0);
  EXPECT_EQ(c8->attachedObject, alg.a);
  // Each block size has its own permission bit, so the one for 8 bytes does not open the 16-byte
  // block.
  EXPECT_EQ(tk_alg_set_info(alg.a, tk_info_block16, iv), TK_E_INFO_LOCKED);
  alg.a->flags |= TK_ALG_ALLOW_BLOCK16;
  ASSERT_EQ(tk_alg_set_info(alg.a, tk_info_block16, iv), 0);
  EXPECT_EQ(std::memcmp(static_cast<TkChain16Context *>(ctx)->block, iv, 16), 0);
  // Without a method context the handlers refuse too.
  Alg bare;
  bare.a->flags |= TK_ALG_ALLOW_BLOCK8 | TK_ALG_ALLOW_BLOCK16;
  // Here the permission bits are set and the context is what is missing, the reverse of the first
  // refusals above.
  EXPECT_EQ(tk_block8_set(nullptr, bare.a, iv), TK_E_NO_INFO);
  EXPECT_EQ(tk_block16_set(nullptr, bare.a, iv), TK_E_NO_INFO);
}

TEST(InfoAddOn, LinkedItem) {
  Alg alg;
  ASSERT_EQ(tk_alg_set_info(alg.a, ChainGetter, nullptr), 0);
  Bytes b = H("02 01 05");
  TkItem item = Item(b);
  EXPECT_EQ(tk_alg_set_info(alg.a, tk_info_linked_item, &item), TK_E_INFO_LOCKED);
  alg.a->flags |= TK_ALG_ALLOW_LINKED;
  // This refusal does not use up the permission: the later call succeeds without the bit being set
  // again. Only a successful set clears it.
  EXPECT_EQ(tk_alg_set_info(alg.a, tk_info_linked_item, &item), TK_E_NO_INFO);  // no base info
  // Base and target must both be in place before the linked item, because setting the item stores
  // pointers into both of them.
  ASSERT_EQ(tk_alg_set_info(alg.a, tk_info_link_base, nullptr), 0);
  ASSERT_EQ(tk_alg_set_info(alg.a, tk_info_link_target, nullptr), 0);
  ASSERT_EQ(tk_alg_set_info(alg.a, tk_info_linked_item, &item), 0);
  EXPECT_FALSE(alg.a->flags & TK_ALG_ALLOW_LINKED);
  const void *baseType = nullptr, *targetType = nullptr, *linkedType = nullptr;
  tk_info_link_base(&baseType);
  tk_info_link_target(&targetType);
  tk_info_linked_item(&linkedType);
  void **base = nullptr, **target = nullptr;
  TkItem *linked = nullptr;
  ASSERT_EQ(tk_info_find(alg.a, &base, baseType), 0);
  ASSERT_EQ(tk_info_find(alg.a, &target, targetType), 0);
  ASSERT_EQ(tk_info_find(alg.a, &linked, linkedType), 0);
  // Slot 0 of the base points at the stored item itself, while the target's slots point at the
  // item's bytes. Those bytes are a copy, so the caller's buffer may go away.
  EXPECT_EQ(base[0], linked);
  EXPECT_EQ(ItemBytes(linked), b);
  EXPECT_NE(linked->data, b.data());
  EXPECT_EQ(target[16], linked->data);
  EXPECT_EQ(target[21], linked->data);  // the item starts with 0x02
  // A second linked item: the permission is gone.
  EXPECT_EQ(tk_alg_set_info(alg.a, tk_info_linked_item, &item), TK_E_INFO_LOCKED);
}

struct CallbackSeen {
  void *context;
  uintptr_t arg;
  const void *info;
};
// Holds the arguments of the last callback, so that the test can compare them after
// tk_alg_set_info has returned.
CallbackSeen gSeen;
int Callback(void *context, uintptr_t arg, const void *info) {
  gSeen = {context, arg, info};
  return 527;
}

TEST(InfoAddOn, CallbackAndFixedAnswers) {
  Alg alg;
  ASSERT_EQ(tk_alg_set_info(alg.a, ChainGetter, nullptr), 0);
  int token = 0;
  // Called directly and without the permission bit, the handler refuses in the same way as the
  // block handlers do.
  EXPECT_EQ(tk_callback_info_set(nullptr, alg.a, &token), TK_E_NO_INFO);
  alg.a->flags |= TK_ALG_ALLOW_CALLBACK;
  EXPECT_EQ(tk_alg_set_info(alg.a, tk_info_callback, &token), TK_E_NOT_SUPPORTED);  // no record
  // The record supplies the function and the 42 that is handed back as arg. It has to be set
  // first, since the call above had permission but no function to run.
  TkCallbackInfo cb{42, Callback};
  ASSERT_EQ(tk_alg_set_info(alg.a, tk_info_callback_record, &cb), 0);
  EXPECT_EQ(tk_alg_set_info(alg.a, tk_info_callback, &token), 527);  // the callback's answer
  EXPECT_EQ(gSeen.context, alg.a->context);
  EXPECT_EQ(gSeen.arg, 42u);
  EXPECT_EQ(gSeen.info, &token);
  // These two handlers give the same kind of answer whatever they are passed; null type and info
  // are enough to get it.
  EXPECT_EQ(tk_info_reject(nullptr, alg.a, nullptr), TK_E_BAD_ALG_ID);
  EXPECT_EQ(tk_info_unsupported(nullptr, alg.a, nullptr), TK_E_INFO_UNSUPPORTED);
}

// ---- saved state ------------------------------------------------------------------------

const void *SavedStateType() {
  // This runs during start-up, as part of initialising kRestoreRecord, so it must not depend on
  // anything a test sets up.
  const void *t = nullptr;
  tk_info_saved_state(&t);
  return t;
}
// Names the same sha1_method as kSha1Record but under the saved-state type, so an object being
// restored finds its implementation through this list and not through kSha1List.
const TkMethodRecord kRestoreRecord = {SavedStateType(), 0, nullptr, &sha1_method, nullptr};
const TkMethodRecord *const kRestoreList[] = {&kRestoreRecord, nullptr};

// The text is 56 characters long without its terminator. The tests below count on that when they
// feed 56 - split or 33 bytes.
const char kMsg[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const uint8_t *Msg(size_t off) { return reinterpret_cast<const uint8_t *>(kMsg) + off; }

Bytes ExportAfter(size_t split) {
  Alg src;
  EXPECT_EQ(tk_alg_set_info(src.a, tk_info_sha1, nullptr), 0);
  EXPECT_EQ(tk_verify_init(src.a, nullptr, kSha1List, nullptr), 0);
  EXPECT_EQ(tk_verify_update(src.a, Msg(0), static_cast<uint32_t>(split), nullptr), 0);
  TkItem blob{};
  EXPECT_EQ(tk_saved_state_get(src.a, &blob), 0);
  // The bytes are copied out before src is destroyed at the end of the scope, so the result does
  // not depend on memory held by the object.
  return Bytes(blob.data, blob.data + blob.length);
}

TEST(InfoSavedState, Sha1ContinuesToTheOneShotDigest) {
  const Bytes oneShot = H("84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
  // The two parts always add up to 56 bytes. Split 0 exports a state that has seen no input, and
  // split 56 leaves the restored object an update of zero bytes.
  for (size_t split : {size_t(0), size_t(23), size_t(55), size_t(56)}) {
    SCOPED_TRACE(split);
    Bytes blob = ExportAfter(split);
    // A blob is an 8-byte header followed by the whole context, so a context member at offset n
    // sits at 8 + n in the blob.
    ASSERT_EQ(blob.size(), sizeof(Sha1Context) + 8);
    // No address of this process leaves in the blob.
    const size_t fn = 8 + offsetof(Sha1Context, blockFn);
    EXPECT_EQ(Bytes(blob.begin() + fn, blob.begin() + fn + sizeof(Sha1BlockFn)),
              Bytes(sizeof(Sha1BlockFn), 0));
    Alg dst;
    TkItem item = Item(blob);
    ASSERT_EQ(tk_alg_restore_state(dst.a, nullptr, &item, kRestoreList), 0);
    ASSERT_EQ(tk_verify_update(dst.a, Msg(split), static_cast<uint32_t>(56 - split), nullptr), 0);
    EXPECT_EQ(tk_verify_final(dst.a, oneShot.data(), 20, nullptr, nullptr), 0);
  }
}

TEST(InfoSavedState, EveryAllocationFailureIsCleanlyReported) {
  const Bytes oneShot = H("84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
  tktest::ForEachAllocFailure([&](long failing) {
    // Both pointers are declared outside the chain of calls, so the destroy calls at the end run
    // on each path, with dst still null if the chain broke before it was created.
    TkAlgorithm *src = nullptr, *dst = nullptr;
    bool done = false;
    if (tk_alg_create(&src) == 0 && tk_alg_set_info(src, tk_info_sha1, nullptr) == 0 &&
        tk_verify_init(src, nullptr, kSha1List, nullptr) == 0 &&
        tk_verify_update(src, Msg(0), 23, nullptr) == 0) {
      TkItem blob{};
      // The state is fetched twice on purpose: the second call meets the block that the first one
      // left behind, which is a different path from a first export.
      if (tk_saved_state_get(src, &blob) == 0 && tk_saved_state_get(src, &blob) == 0 &&
          tk_alg_create(&dst) == 0 &&
          tk_alg_restore_state(dst, nullptr, &blob, kRestoreList) == 0 &&
          tk_verify_update(dst, Msg(23), 33, nullptr) == 0) {
        EXPECT_EQ(tk_verify_final(dst, oneShot.data(), 20, nullptr, nullptr), 0);
        done = true;
      }
    }
    // A run with failing equal to 0 has to complete the whole chain. Without this check the test
    // would also pass if every run gave up early.
    if (failing == 0) {
      EXPECT_TRUE(done);
    }
    tk_alg_destroy(&dst);
    tk_alg_destroy(&src);
  });
}

TEST(InfoSavedState, BlobsFromOutsideAreChecked) {
  const Bytes oneShot = H("84983E441C3BD26EBAAE4AA1F95129E5E54670F1");
  const Bytes good = ExportAfter(23);
  const size_t fn = 8 + offsetof(Sha1Context, blockFn);
  struct Case {
    const char *what;
    Bytes blob;
    int rc;
  } cases[] = {
      {"one byte short", Bytes(good.begin(), good.end() - 1), TK_E_BAD_INFO},
      {"one byte long", [&] { Bytes b = good; b.push_back(0); return b; }(), TK_E_BAD_INFO},
      {"other flavour", [&] { Bytes b = good; b[3] ^= 1; return b; }(), TK_E_BAD_INFO},
      {"other implementation", [&] { Bytes b = good; b[7] ^= 1; return b; }(), TK_E_BAD_INFO},
      {"empty", Bytes{}, TK_E_BAD_INFO},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    Alg dst;
    TkItem item = Item(c.blob);
    if (c.blob.empty()) item.data = nullptr;
    EXPECT_EQ(tk_alg_restore_state(dst.a, nullptr, &item, kRestoreList), c.rc);
    // A refused state leaves the object unusable, not running a fresh digest;
    // a blob without bytes is refused before the object is touched at all.
    EXPECT_FALSE(dst.a->flags & TK_ALG_INITIALISED);
    EXPECT_EQ(tk_verify_update(dst.a, Msg(0), 1, nullptr),
              c.blob.empty() ? TK_E_NO_INFO : TK_E_NOT_INITIALISED);
  }
  // Bytes where the block routine sits are never taken from the blob: a
  // forged pointer there changes nothing.
  Bytes forged = good;
  for (size_t i = 0; i < sizeof(Sha1BlockFn); ++i) forged[fn + i] = 0x41;
  Alg dst;
  TkItem item = Item(forged);
  ASSERT_EQ(tk_alg_restore_state(dst.a, nullptr, &item, kRestoreList), 0);
  ASSERT_EQ(tk_verify_update(dst.a, Msg(23), 33, nullptr), 0);
  EXPECT_EQ(tk_verify_final(dst.a, oneShot.data(), 20, nullptr, nullptr), 0);
}

// Test implementations without pointers: a 16-byte and a 64-byte state.
template <uint32_t N>
int FillSize(uint32_t *size, void *, const TkMethodRecord *, TkOwnerRecord *) {
  *size = N;
  return 0;
}
template <uint32_t N>
int FillInit(void *ctx, void *, const TkMethodRecord *, TkOwnerRecord *, const TkCancel *) {
  // The fill byte equals the size, so an exported state shows which implementation wrote it: 16
  // bytes of 16 or 64 bytes of 64.
  std::memset(ctx, static_cast<int>(N), N);
  return 0;
}
template <uint32_t N>
TkMethod FillMethod() {
  TkMethod m{};
  m.context_size.plain = FillSize<N>;
  m.init.digest = FillInit<N>;
  return m;
}
const TkMethod kSmall = FillMethod<16>();
const TkMethod kBig = FillMethod<64>();
// Left out of kTestLayouts on purpose, so that there is an implementation which can be selected
// but not exported or restored.
const TkMethod kUnlisted = FillMethod<32>();
// The third member is the number an export writes into header bytes 4 to 7, so kBigLayout's 2
// appears as 00 00 00 02. The size has to agree with what the method's size function reports.
const TkStateLayout kSmallLayout = {&kSmall, 16, 1, 0, 0};
const TkStateLayout kBigLayout = {&kBig, 64, 2, 0, 0};
const TkStateLayout *const kTestLayouts[] = {&kSmallLayout, &kBigLayout, nullptr};
const TkAlgInfoMethods kTestStateMethods = {tk_info_push_empty, digest_make_context, nullptr, 0};
// The four characters become the first bytes of each blob of this type, 54 45 53 54 in hex.
const TkSavedStateType kTestState = {&kTestStateMethods, {'T', 'E', 'S', 'T'}, kTestLayouts};
int TestStateGetter(const void **d) {
  *d = &kTestState;
  return 0;
}
// The three records share one type and differ only in the method, so the list passed to an init or
// a restore decides which implementation is used.
const TkMethodRecord kSmallRec = {&kTestState, 0, nullptr, &kSmall, nullptr};
const TkMethodRecord kBigRec = {&kTestState, 0, nullptr, &kBig, nullptr};
const TkMethodRecord kUnlistedRec = {&kTestState, 0, nullptr, &kUnlisted, nullptr};
const TkMethodRecord *const kSmallList[] = {&kSmallRec, nullptr};
const TkMethodRecord *const kBigList[] = {&kBigRec, nullptr};
const TkMethodRecord *const kUnlistedList[] = {&kUnlistedRec, nullptr};

TEST(InfoSavedState, ExportCacheFollowsTheImplementationSize) {
  Alg alg;
  ASSERT_EQ(tk_alg_set_info(alg.a, TestStateGetter, nullptr), 0);
  ASSERT_EQ(tk_alg_init_no_key(alg.a, nullptr, nullptr, kSmallList), 0);
  TkItem first{}, again{};
  ASSERT_EQ(tk_saved_state_export(alg.a, &kTestState, &first), 0);
  // 24 is the 8-byte header plus the 16-byte state. For the larger implementation the same sum is
  // 8 + 64 = 72.
  ASSERT_EQ(first.length, 24);
  ASSERT_EQ(tk_saved_state_export(alg.a, &kTestState, &again), 0);
  EXPECT_EQ(again.data, first.data);  // the cached block is refilled
  // A later init selects a larger implementation: the cache grows with it.
  ASSERT_EQ(tk_alg_init_no_key(alg.a, nullptr, nullptr, kBigList), 0);
  TkItem big{};
  ASSERT_EQ(tk_saved_state_export(alg.a, &kTestState, &big), 0);
  ASSERT_EQ(big.length, 72);
  EXPECT_EQ(Bytes(big.data, big.data + 8), H("54 45 53 54 00 00 00 02"));
  EXPECT_EQ(Bytes(big.data + 8, big.data + 72), Bytes(64, 64));
  Bytes blob(big.data, big.data + 72);  // the next export may move the block
  // And back to the smaller one.
  ASSERT_EQ(tk_alg_init_no_key(alg.a, nullptr, nullptr, kSmallList), 0);
  ASSERT_EQ(tk_saved_state_export(alg.a, &kTestState, &first), 0);
  // The length follows the implementation selected now, not the largest block the object has held.
  EXPECT_EQ(first.length, 24);
  // The restore of the big state into a fresh object.
  blob[20] = 0x99;
  Alg dst;
  TkItem item = Item(blob);
  ASSERT_EQ(tk_saved_state_restore(dst.a, TestStateGetter, &item, kBigList), 0);
  EXPECT_EQ(static_cast<uint8_t *>(
                static_cast<TkDigestContext *>(dst.a->context)->selection.implContext.data)[12],
            0x99);
  // The same blob restored where the small implementation is selected.
  Alg wrong;
  // The small implementation has number 1 and a 16-byte state, while this blob carries number 2
  // and 64 bytes, so it must not be copied into the smaller context.
  EXPECT_EQ(tk_saved_state_restore(wrong.a, TestStateGetter, &item, kSmallList), TK_E_BAD_INFO);
}

TEST(InfoSavedState, UnlistedImplementationsAreRefused) {
  Alg alg;
  ASSERT_EQ(tk_alg_set_info(alg.a, TestStateGetter, nullptr), 0);
  ASSERT_EQ(tk_alg_init_no_key(alg.a, nullptr, nullptr, kUnlistedList), 0);
  TkItem out{};
  EXPECT_EQ(tk_saved_state_export(alg.a, &kTestState, &out), TK_E_INFO_UNSUPPORTED);
  // 40 is 8 + 32, the right size for this implementation, so the blob's length is not what gets it
  // refused.
  Bytes blob(40, 0);
  TkItem item = Item(blob);
  Alg dst;
  EXPECT_EQ(tk_saved_state_restore(dst.a, TestStateGetter, &item, kUnlistedList),
            TK_E_INFO_UNSUPPORTED);
  EXPECT_FALSE(dst.a->flags & TK_ALG_INITIALISED);
  Alg none;
  EXPECT_EQ(tk_saved_state_get(none.a, &out), TK_E_NO_INFO);
}

int KeyedSize(uint32_t *size, const void *, void *, const TkMethodRecord *, TkOwnerRecord *) {
  *size = 32;
  return 0;
}
int KeyedInit(void *ctx, const void *keyInfo, void *, uint32_t, const TkMethodRecord *,
              TkOwnerRecord *, const TkCancel *) {
  // The placeholder key: a byte item of four zero bytes.
  const TkItem *k = static_cast<const TkItem *>(keyInfo);
  // Checks what the restore hands over as key info: it must be an item of length 4, otherwise the
  // init fails with a different code from the one the test expects.
  if (!k || k->length != 4) return ALG_E_BAD_DATA;
  std::memset(ctx, 0, 32);
  return 0;
}
// Fills the keyed slots instead of the plain and digest ones used by the other test methods, so
// its init receives key info.
TkMethod MakeKeyed() {
  TkMethod m{};
  m.context_size.keyed = KeyedSize;
  m.init.keyed = KeyedInit;
  return m;
}
const TkMethod kKeyed = MakeKeyed();

TEST(InfoSavedState, PrivateRestoreReleasesItsKey) {
  // The private flavour's temporary key is released on every path.
  const void *privType = nullptr;
  tk_info_private_saved_state(&privType);
  const void *byteItem = nullptr;
  tk_info_byte_item(&byteItem);
  // Unlike the other records here, this one names a key type. It is built inside the test because
  // both types are obtained from getters at run time.
  const TkMethodRecord rec = {privType, 1, static_cast<const TkKeyInfoType *>(byteItem),
                              &kKeyed, nullptr};
  const TkMethodRecord *const list[] = {&rec, nullptr};
  tktest::AllocTracking tracking;
  {
    Alg dst;
    Bytes blob(40, 0);
    TkItem item = Item(blob);
    // kKeyed is the test's own method, which the built-in private type does not support, so the
    // restore fails and has to clean up after itself.
    EXPECT_EQ(tk_alg_restore_private_state(dst.a, nullptr, &item, list), TK_E_INFO_UNSUPPORTED);
    EXPECT_FALSE(dst.a->flags & TK_ALG_INITIALISED);
  }
  // Counted after the inner block has ended, because dst releases its own memory only when it is
  // destroyed there. Anything still live would be left over from the restore.
  EXPECT_EQ(tracking.live(), 0);
}

}  // namespace

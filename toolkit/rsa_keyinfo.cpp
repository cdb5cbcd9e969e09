// RSA key-info records: the set and derive handlers of the public,
// two-prime and multi-prime key-info types.
#include <cstddef>
#include <cstdint>

#include "bignum/tkmem.h"
#include "toolkit/rsa.h"
#include "toolkit/tk.h"

namespace {

// Kind bits an RSA public key gives the key's tag.
constexpr uint32_t kRsaPublicKind = 0x86;

// Copies one item into key memory without its leading zero bytes.
int copy_item(TkItem *dst, const TkItem *src, TkKey *key) {
  // The item is treated as a record with one member: reference stands for its layout and positions
  // marks the single item in it. That lets tk_copy_items serve items that sit in arrays whose
  // length is known only at run time.
  static const TkItem reference{};
  static const TkItem *const positions[1] = {&reference};
  return tk_copy_items(dst, src, &reference, positions, 1, key);
}

// A table of item pointers from tkmem_alloc, wiped and freed on every path.
template <class Item>
struct ItemTable {
  // Stays null when tkmem_alloc fails, so the owner must test it before storing a pointer.
  Item **items = nullptr;
  size_t bytes = 0;
  explicit ItemTable(size_t n) : bytes(n * sizeof(Item *)) {
    items = static_cast<Item **>(tkmem_alloc(bytes));
  }
  ~ItemTable() {
    if (items != nullptr) {
      // The wipe has to come before the free, while the block still belongs to the table.
      tkmem_fill(items, 0, bytes);
      tkmem_free(items);
    }
  }
  // A copy would hold the same block and free it a second time.
  ItemTable(const ItemTable &) = delete;
  ItemTable &operator=(const ItemTable &) = delete;
};

}  // namespace

extern "C" {

// In these tables the set handler comes first and the derive handler second. The address of a
// table is also what tk_info_push files a record under and what tk_key_get_info is asked for.
const TkKeyInfoType rsa_public_key_info_type = {rsa_public_key_info_set,
                                                rsa_public_key_info_derive};
// The set handler files the key in multi-prime form; the derive handler turns that form back into
// a two-prime record.
const TkKeyInfoType rsa_private_key_info_type = {rsa_private_key_info_set,
                                                 rsa_private_key_info_derive};
// The other forms are derived from this one, so it has no source of its own and its derive handler
// just refuses.
const TkKeyInfoType rsa_multiprime_key_info_type = {rsa_multiprime_key_info_set,
                                                    tk_info_no_derive};

int tk_info_rsa_public_key(const void **descriptor) {
  *descriptor = &rsa_public_key_info_type;
  // The getter's answer is a fixed 1, unlike the derive handlers below, where 0 means success.
  return 1;
}

int tk_info_rsa_private_key(const void **descriptor) {
  *descriptor = &rsa_private_key_info_type;
  return 1;
}

int tk_info_rsa_multiprime_key(const void **descriptor) {
  *descriptor = &rsa_multiprime_key_info_type;
  return 1;
}

int tk_info_no_derive(void **value, TkKey *key) {
  (void)value;
  (void)key;
  return TK_E_KEY_INFO_FORM;
}

int rsa_public_key_info_set(TkKey *key, const void *info) {
  const auto *src = static_cast<const RsaPublicKeyInfo *>(info);
  if (src == nullptr) return TK_E_BAD_INFO;
  RsaPublicKeyInfo *record = nullptr;
  int rc = tk_alloc(key, &record, sizeof(RsaPublicKeyInfo));
  if (rc != 0) return rc;
  static const RsaPublicKeyInfo reference{};
  // The addresses lie inside reference and so mark where the items sit in the record. A further
  // item member would need an entry here and a higher count in the call below.
  static const TkItem *const positions[2] = {&reference.modulus, &reference.publicExponent};
  rc = tk_copy_items(record, src, &reference, positions, 2, key);
  if (rc != 0) return rc;
  // OR keeps the bits the tag already has.
  key->tag |= kRsaPublicKind;
  return tk_info_push(key, &rsa_public_key_info_type, record);
}

int rsa_public_key_info_derive(void **value, TkKey *key) {
  RsaMultiPrimeKeyInfo *stored = nullptr;
  int rc = tk_key_get_info(key, &stored, &rsa_multiprime_key_info_type);
  if (rc != 0) return rc;
  RsaPublicKeyInfo *record = nullptr;
  rc = tk_alloc(key, &record, sizeof(RsaPublicKeyInfo));
  if (rc != 0) return rc;
  // Assigning an item copies its pointer and length, not the bytes, so the derived record shares
  // its numbers' storage with the stored one.
  record->modulus = stored->modulus;
  record->publicExponent = stored->publicExponent;
  *value = record;
  return 0;
}

int rsa_private_key_info_set(TkKey *key, const void *info) {
  const auto *src = static_cast<const RsaPrivateKeyInfo *>(info);
  if (src == nullptr) return TK_E_BAD_INFO;
  // A temporary view of the caller's record. It can live on the stack because
  // rsa_multiprime_key_info_set copies the items into key memory before it returns.
  RsaMultiPrimeKeyInfo multi{};
  multi.modulus = src->modulus;
  multi.publicExponent = src->publicExponent;
  multi.privateExponent = src->privateExponent;
  multi.count = 2;
  // The record is only read; the arrays point at its consecutive items.
  multi.primes = const_cast<TkItem *>(&src->prime1);
  // exponent2 must directly follow exponent1, as prime2 must follow prime1: with count 2 the
  // callee reads indexes 0 and 1 of both arrays, and index 0 of the coefficients.
  multi.exponents = const_cast<TkItem *>(&src->exponent1);
  multi.coefficients = const_cast<TkItem *>(&src->coefficient);
  return rsa_multiprime_key_info_set(key, &multi);
}

int rsa_multiprime_key_info_set(TkKey *key, const void *info) {
  const auto *src = static_cast<const RsaMultiPrimeKeyInfo *>(info);
  if (src == nullptr) return TK_E_BAD_INFO;
  const int32_t m = src->count;
  // A single prime has no coefficient, so a null coefficients array passes for count 1 alone.
  // Refusing m < 1 also keeps a negative count out of the cast to size_t.
  if (m < 1 || src->primes == nullptr || src->exponents == nullptr ||
      (m > 1 && src->coefficients == nullptr))
    return TK_E_BAD_INFO;
  const size_t um = static_cast<size_t>(m);
  // Item sizes in key memory are 32-bit counts.
  if (um * sizeof(TkItem) > UINT32_MAX) return TK_E_ALLOC;
  // Three single items, m primes, m exponents and m - 1 coefficients make 3m + 2; for two primes
  // that is 3 + 2 + 2 + 1 = 8.
  const size_t pairs = 3 * um + 2;
  ItemTable<const TkItem> from(pairs);
  ItemTable<TkItem> to(pairs);
  if (from.items == nullptr || to.items == nullptr) return TK_E_ALLOC;

  RsaMultiPrimeKeyInfo *record = nullptr;
  TkItem *primes = nullptr, *exponents = nullptr, *coefficients = nullptr;
  int rc = tk_alloc(key, &record, sizeof(RsaMultiPrimeKeyInfo));
  if (rc == 0) rc = tk_alloc(key, &primes, static_cast<uint32_t>(um * sizeof(TkItem)));
  if (rc == 0) rc = tk_alloc(key, &exponents, static_cast<uint32_t>(um * sizeof(TkItem)));
  if (rc == 0)
    rc = tk_alloc(key, &coefficients, static_cast<uint32_t>((um - 1) * sizeof(TkItem)));
  if (rc != 0) return rc;
  record->primes = primes;
  record->exponents = exponents;
  record->coefficients = coefficients;

  size_t n = 0;
  // Source and destination share an index, so one loop can copy everything. Nothing checks n
  // against the table size, so the calls below must not add more than pairs entries.
  auto pair = [&](const TkItem *s, TkItem *d) {
    from.items[n] = s;
    to.items[n] = d;
    ++n;
  };
  pair(&src->modulus, &record->modulus);
  pair(&src->publicExponent, &record->publicExponent);
  pair(&src->privateExponent, &record->privateExponent);
  for (size_t i = 0; i < um; ++i) pair(&src->primes[i], &primes[i]);
  for (size_t i = 0; i < um; ++i) pair(&src->exponents[i], &exponents[i]);
  for (size_t i = 0; i + 1 < um; ++i) pair(&src->coefficients[i], &coefficients[i]);
  for (size_t i = 0; i < n && rc == 0; ++i)
    rc = copy_item(to.items[i], from.items[i], key);
  if (rc != 0) return rc;
  record->count = m;
  return tk_info_push(key, &rsa_multiprime_key_info_type, record);
}

int rsa_private_key_info_derive(void **value, TkKey *key) {
  RsaMultiPrimeKeyInfo *stored = nullptr;
  int rc = tk_key_get_info(key, &stored, &rsa_multiprime_key_info_type);
  if (rc != 0) return rc;
  // The two-prime record has exactly two prime slots, so a key with more primes cannot be
  // expressed in it, and one with a single prime has no primes[1] to read.
  if (stored->count != 2) return TK_E_KEY_INFO_FORM;
  RsaPrivateKeyInfo *record = nullptr;
  rc = tk_alloc(key, &record, sizeof(RsaPrivateKeyInfo));
  if (rc != 0) return rc;
  record->modulus = stored->modulus;
  record->publicExponent = stored->publicExponent;
  record->privateExponent = stored->privateExponent;
  record->prime1 = stored->primes[0];
  record->prime2 = stored->primes[1];
  record->exponent1 = stored->exponents[0];
  record->exponent2 = stored->exponents[1];
  record->coefficient = stored->coefficients[0];
  *value = record;
  return 0;
}

}  // extern "C"

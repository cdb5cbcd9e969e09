#include "bignum/mpint.h"
extern "C" {
void mp_init(MpInt * /*x*/) { }
void mp_free(MpInt * /*x*/) { }
int mp_grow(int32_t /*n*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_reserve(int32_t /*n*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_from_bytes(const uint8_t * /*bytes*/, uint32_t /*len*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_to_bytes(const MpInt * /*x*/, uint32_t /*maxLen*/, uint32_t * /*written*/, uint8_t * /*buf*/) { return MP_E_NOT_APPLICABLE; }
int mp_to_bytes_fixed(const MpInt * /*x*/, uint32_t /*outLen*/, uint32_t /*maxLen*/, uint32_t * /*written*/, uint8_t * /*buf*/) { return MP_E_NOT_APPLICABLE; }
int mp_set_word(uint32_t /*w*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_swap(MpInt * /*x*/, MpInt * /*y*/) { return MP_E_NOT_APPLICABLE; }
int mp_copy(const MpInt * /*src*/, MpInt * /*dst*/) { return MP_E_NOT_APPLICABLE; }
int mp_cmp(const MpInt * /*a*/, const MpInt * /*b*/) { return MP_E_NOT_APPLICABLE; }
int mp_add(const MpInt * /*a*/, const MpInt * /*b*/, MpInt * /*out*/) { return MP_E_NOT_APPLICABLE; }
int mp_add_word(uint32_t /*w*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_add_into(const MpInt * /*a*/, MpInt * /*b*/) { return MP_E_NOT_APPLICABLE; }
int mp_sub(const MpInt * /*a*/, const MpInt * /*b*/, MpInt * /*out*/) { return MP_E_NOT_APPLICABLE; }
int mp_sub_word(uint32_t /*w*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_sub_from(const MpInt * /*a*/, MpInt * /*b*/) { return MP_E_NOT_APPLICABLE; }
int mp_signed_sub(const MpInt * /*A*/, int /*sa*/, const MpInt * /*B*/, int /*sb*/, MpInt * /*out*/, int * /*sign*/) { return MP_E_NOT_APPLICABLE; }
int mp_bit_length(const MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_test_bit(int32_t /*bit*/, const MpInt * /*x*/, int * /*out*/) { return MP_E_NOT_APPLICABLE; }
int mp_set_bit(int32_t /*bit*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_clear_bit(int32_t /*bit*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_shl_words(int32_t /*n*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_shl_bits(int32_t /*n*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_shr_words(int32_t /*n*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_shr_bits(int32_t /*n*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_trim(int32_t /*top*/, MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_halve(MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_is_even(const MpInt * /*x*/) { return MP_E_NOT_APPLICABLE; }
int mp_error_to_alg(int /*code*/) { return MP_E_NOT_APPLICABLE; }
}

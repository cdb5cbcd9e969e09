#include "bignum/mpint.h"
extern "C" {
int mp_mul(const MpInt * /*a*/, const MpInt * /*b*/, MpInt * /*out*/) { return MP_E_NOT_APPLICABLE; }
void mp_mul_add_word(uint32_t /*w*/, const MpInt * /*src*/, int32_t /*srcIndex*/, int32_t /*count*/, MpInt * /*dst*/, int32_t /*dstIndex*/) { }
uint32_t mp_words_add(uint32_t * /*dst*/, const uint32_t * /*a*/, const uint32_t * /*b*/, int32_t /*n*/) { return 0; }
}

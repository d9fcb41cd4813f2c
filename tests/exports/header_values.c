/* The named values of the public header are the numbers the host was given: a host that was built
 * without the header passes and compares the numbers themselves, so a name never moves to another
 * number. A pin is an array size at file scope, so each value is also an integer constant
 * expression, as C and C++ need one for a case label. */
#include "RaZuzozEderad.h"

#define RZ_PIN(name, number) typedef char rz_pin_##name[(name) == (number) ? 1 : -1]

RZ_PIN(RAZUZOZEDERAD_RESULT_SUCCESS, 0);
RZ_PIN(RAZUZOZEDERAD_RESULT_FAILURE, 1);
RZ_PIN(RAZUZOZEDERAD_RESULT_CANCELLED, 2);
RZ_PIN(RAZUZOZEDERAD_RESULT_TIMED_OUT, 3);
RZ_PIN(RAZUZOZEDERAD_RESULT_PROTOCOL_ERROR, 4);
RZ_PIN(RAZUZOZEDERAD_RESULT_REFUSED, 5);
RZ_PIN(RAZUZOZEDERAD_RESULT_UNREACHABLE, 6);
RZ_PIN(RAZUZOZEDERAD_RESULT_BUSY, 7);

RZ_PIN(RAZUZOZEDERAD_SYNCMODE_NEW_DOCUMENT, 1);
RZ_PIN(RAZUZOZEDERAD_SYNCMODE_FULL_UPDATE, 2);
RZ_PIN(RAZUZOZEDERAD_SYNCMODE_UPDATE, 3);

RZ_PIN(RAZUZOZEDERAD_MERGE_NONE, 0);
RZ_PIN(RAZUZOZEDERAD_MERGE_BY_KEY, 1);
RZ_PIN(RAZUZOZEDERAD_MERGE_BY_KEY_ALT, 2);
RZ_PIN(RAZUZOZEDERAD_MERGE_BY_MATERIAL, 3);
RZ_PIN(RAZUZOZEDERAD_MERGE_BY_MATERIAL_ALT, 4);

RZ_PIN(RAZUZOZEDERAD_TEXTURE_DIFFUSE, 1);
RZ_PIN(RAZUZOZEDERAD_TEXTURE_TRANSPARENCY, 2);
RZ_PIN(RAZUZOZEDERAD_TEXTURE_BUMP, 3);

RZ_PIN(RAZUZOZEDERAD_NO_BACK_MATERIAL, 0xFFFFFFFFu);
/* Unsigned and 32 bits wide, as AddFace takes it: one more wraps to 0. */
typedef char rz_no_back_material_is_unsigned_32_bits[RAZUZOZEDERAD_NO_BACK_MATERIAL + 1u == 0 ? 1 : -1];

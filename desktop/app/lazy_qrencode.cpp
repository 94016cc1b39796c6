// libqrencode, opened with the first QR code drawn (see
// platform/lazy_library.h): only the recharge dialog's payment code is one.
#include <qrencode.h>

#include "platform/lazy_library.h"

namespace {
constexpr const char* kQrencode = "libqrencode.so.4";
} // namespace

#define PAVO_QRENCODE_FORWARD(ret, name, params, args) PAVO_LAZY_FORWARD(kQrencode, ret, name, params, args)

extern "C" {

PAVO_QRENCODE_FORWARD(QRcode*, QRcode_encodeString8bit, (const char* text, int version, QRecLevel level),
                      (text, version, level))
PAVO_QRENCODE_FORWARD(void, QRcode_free, (QRcode * code), (code))
}

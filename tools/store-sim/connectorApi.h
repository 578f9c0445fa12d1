// The store's registration and member endpoints that the app's server connector posts to,
// plus a short sound and images for the app's image cache.
//
//   POST /estore/kr/ko/mobile/push/register   text of `registerAnswer`     default "1"
//                                             (the push registration and the user-id request
//                                             share this path)
//   POST /estore/kr/ko/dg/cache/login/check   text of `loginCheckAnswer`   default "Y"
//   POST /estore/kr/ko/dg/cache/auth          text of `authAnswer`         default "OK"
//   POST /estore/kr/ko/device/info/upsert     text of `deviceInfoAnswer`   default {"code":200}
//   GET  /sounds/short.wav                    a 0.3-second tone (WAV, 8 kHz, 16-bit mono)
//   GET  /sounds/broken.wav                   bytes that are no sound, as audio/wav
//   GET  /images/cache/<name>.png             an 8 × 8 PNG whose colour follows the name
//   GET  /images/cache/big.bin                21 MiB of bytes, as image/png
//   GET  /images/cache/chunked.bin            the same, chunked (no length given)
#pragma once
#include <string>

#include "simServer.h"

namespace storesim {

// The tone that /sounds/short.wav serves.
std::string shortWav();

void addConnectorRoutes(SimServer& server);

}  // namespace storesim

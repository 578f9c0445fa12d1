/*
 * Registers the store-site routes that the app's server connector calls, plus generated media for
 * the sound and image-cache code. The four POST routes answer with plain text read from the
 * scenario at request time, so a test can change an answer between requests. The GET routes
 * produce a WAV tone, bytes that are not audio, 21 MiB bodies with and without a length, and small
 * solid-colour PNGs derived from the requested name.
 */
#include "connectorApi.h"

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace storesim {
namespace {

// Appends the lowest `bytes` bytes, least significant first, as WAV requires: 0x1234 with 2 bytes
// appends 0x34 and then 0x12.
void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Paints an 8×8 image in one colour taken from the low three bytes of std::hash of the name, so a
// name gives the same colour within one process; std::hash values are not guaranteed to be the
// same across standard-library builds.
std::string cachePng(const std::string& name) {
  using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
  using CairoPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8), cairo_surface_destroy);
  CairoPtr cr(cairo_create(surface.get()), cairo_destroy);
  std::size_t hash = std::hash<std::string>{}(name);
  // Each channel is one hash byte scaled into 0–1; for example, a low byte of 0xFF gives full red.
  cairo_set_source_rgb(cr.get(), (hash & 0xFF) / 255.0, ((hash >> 8) & 0xFF) / 255.0,
                       ((hash >> 16) & 0xFF) / 255.0);
  cairo_paint(cr.get());
  std::string out;
  // A captureless lambda converts to cairo's C callback type; the closure pointer is the `out`
  // string, which collects the PNG bytes.
  auto write = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  // On failure the body is empty, but the route still answers 200 with image/png.
  if (cairo_surface_write_to_png_stream(surface.get(), write, &out) != CAIRO_STATUS_SUCCESS) {
    return {};
  }
  return out;
}

// A null value, such as a missing scenario member, gives the fallback. A string is used without
// quotes, and any other JSON is dumped: the number 1 gives "1", and an object gives compact JSON
// text.
std::string textOf(const nlohmann::json& value, const char* fallback) {
  if (value.is_null()) return fallback;
  return value.is_string() ? value.get<std::string>() : value.dump();
}

// The handler keeps `server` by reference and the two C strings as pointers, so the server and
// those strings must outlive the route; the scenario is read again on every request.
void addTextAnswer(SimServer& server, const char* path, const char* member, const char* fallback) {
  server.addRoute(kStoreSite, "POST", path,
                  [&server, member, fallback](const httplib::Request&, const std::smatch&,
                                              httplib::Response& res) {
                    res.status = 200;
                    res.set_content(textOf(server.scenario().get(member), fallback),
                                    "text/plain; charset=utf-8");
                  });
}

}  // namespace

// 8000 Hz × 3/10 gives 2400 samples, which is 0.3 s and 4800 bytes of PCM: a 440 Hz sine wave with
// peak 8000 on the 16-bit scale.
std::string shortWav() {
  constexpr std::uint32_t kRate = 8000;
  constexpr std::uint32_t kSamples = kRate * 3 / 10;
  std::string pcm;
  for (std::uint32_t i = 0; i < kSamples; ++i) {
    double sample = std::sin(2 * M_PI * 440.0 * i / kRate) * 8000;
    // Casting to int16 and then to uint32 keeps the two's-complement bits of negative samples, and
    // the low two bytes that get appended are the correct 16-bit sample.
    appendLittleEndian(pcm, static_cast<std::uint32_t>(static_cast<std::int16_t>(sample)), 2);
  }
  std::string wav = "RIFF";
  // The RIFF size counts everything after this field: 4 bytes for "WAVE", 8 for the fmt header, 16
  // for the format and 8 for the data header, which is 36, plus 4800 PCM bytes.
  appendLittleEndian(wav, static_cast<std::uint32_t>(36 + pcm.size()), 4);
  wav += "WAVEfmt ";
  appendLittleEndian(wav, 16, 4);         // format chunk size
  appendLittleEndian(wav, 1, 2);          // PCM
  appendLittleEndian(wav, 1, 2);          // mono
  appendLittleEndian(wav, kRate, 4);      // sample rate
  appendLittleEndian(wav, kRate * 2, 4);  // byte rate
  appendLittleEndian(wav, 2, 2);          // block align
  appendLittleEndian(wav, 16, 2);         // bits per sample
  wav += "data";
  appendLittleEndian(wav, static_cast<std::uint32_t>(pcm.size()), 4);
  return wav + pcm;
}

void addConnectorRoutes(SimServer& server) {
  addTextAnswer(server, "/estore/kr/ko/mobile/push/register", "registerAnswer", "1");
  addTextAnswer(server, "/estore/kr/ko/dg/cache/login/check", "loginCheckAnswer", "Y");
  addTextAnswer(server, "/estore/kr/ko/dg/cache/auth", "authAnswer", "OK");
  addTextAnswer(server, "/estore/kr/ko/device/info/upsert", "deviceInfoAnswer", R"({"code":200})");

  server.addRoute(kStoreSite, "GET", "/sounds/short\\.wav",
                  [](const httplib::Request&, const std::smatch&, httplib::Response& res) {
                    res.set_content(shortWav(), "audio/wav");
                  });
  server.addRoute(kStoreSite, "GET", "/sounds/broken\\.wav",
                  [](const httplib::Request&, const std::smatch&, httplib::Response& res) {
                    // 4096 bytes that are not audio, labelled audio/wav, so the app's decoder
                    // failure path can be exercised.
                    res.set_content(std::string(4096, 'x'), "audio/wav");
                  });
  server.addRoute(kStoreSite, "GET", "/images/cache/big\\.bin",
                  [](const httplib::Request&, const std::smatch&, httplib::Response& res) {
                    // The whole 21 MiB is built in memory on each request and sent with a
                    // Content-Length.
                    res.set_content(std::string(21 * 1024 * 1024, '\x7f'), "image/png");
                  });
  // The same without a length: only reading tells how big it is.
  server.addRoute(kStoreSite, "GET", "/images/cache/chunked\\.bin",
                  [](const httplib::Request&, const std::smatch&, httplib::Response& res) {
                    // The counter is shared because httplib copies the provider and calls it many
                    // times; the offset argument is ignored in favour of this counter.
                    auto sent = std::make_shared<std::size_t>(0);
                    res.set_chunked_content_provider(
                        "image/png", [sent](std::size_t, httplib::DataSink& sink) {
                          // After 84 pieces of 256 KiB (21 MiB in all), the next call ends the
                          // stream.
                          if (*sent >= 21u * 1024 * 1024) {
                            sink.done();
                            return true;
                          }
                          std::string piece(256 * 1024, '\x7f');
                          *sent += piece.size();
                          // Passing on sink.write's result stops the stream when the client has
                          // gone.
                          return sink.write(piece.data(), piece.size());
                        });
                  });
  // The name can contain only letters, digits, '_' and '-', and match[1] is that name; no-store
  // keeps clients from reusing a stored copy.
  server.addRoute(kStoreSite, "GET", "/images/cache/([A-Za-z0-9_-]+)\\.png",
                  [](const httplib::Request&, const std::smatch& match, httplib::Response& res) {
                    res.set_header("Cache-Control", "no-store");
                    res.set_content(cachePng(match[1].str()), "image/png");
                  });
}

}  // namespace storesim

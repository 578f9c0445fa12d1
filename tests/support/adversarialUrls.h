// Addresses that a plain reader and the web engine could read differently, with the engine's
// own reading: the unit tests hold the URL reader to it, and an end-to-end test asks the
// engine (`new URL(…)` in the app's web view) that it still reads them so.
#pragma once

namespace corva::test {

struct AdversarialUrl {
  const char* text;
  // The engine's serialisation; "" when the engine takes no URL from the text.
  const char* engine;
  // The reader refuses the text although the engine reads it (a host it does not map itself).
  bool readerRefuses = false;
};

inline constexpr AdversarialUrl kAdversarialUrls[] = {
    // Backslashes end the authority and separate path segments, as slashes do.
    {"https://127.0.0.2:8443\\@127.0.0.1:8443/estore/kr/ko",
     "https://127.0.0.2:8443/@127.0.0.1:8443/estore/kr/ko"},
    {"https:\\\\127.0.0.2\\estore\\kr", "https://127.0.0.2/estore/kr"},
    {"https://m.corvadin.co.kr\\\\127.0.0.2/", "https://m.corvadin.co.kr//127.0.0.2/"},
    {"https:/127.0.0.2/x", "https://127.0.0.2/x"},
    {"https:127.0.0.2/x", "https://127.0.0.2/x"},
    {"https:////127.0.0.2/", "https://127.0.0.2/"},
    {"https://m.corvadin.co.kr?x\\@127.0.0.2", "https://m.corvadin.co.kr/?x\\@127.0.0.2"},
    {"https://m.corvadin.co.kr#x\\@127.0.0.2", "https://m.corvadin.co.kr/#x\\@127.0.0.2"},
    // Tabs and line breaks vanish; C0 controls and spaces at the ends are trimmed.
    {"https://127.0.0.\t2:8443/", "https://127.0.0.2:8443/"},
    {"https://m.corvadin\n.co.kr/", "https://m.corvadin.co.kr/"},
    {"https://m.corvadin.co.kr\r\n@127.0.0.2/", "https://m.corvadin.co.kr@127.0.0.2/"},
    {"htt\tps://127.0.0.2/", "https://127.0.0.2/"},
    {" \x01https://m.corvadin.co.kr/ \x1f", "https://m.corvadin.co.kr/"},
    {"https://m.corvadin.co.kr /", ""},
    {"https://m.corvadin.co.kr\x7f/", ""},
    // Userinfo: the host follows the last "@".
    {"https://m.corvadin.co.kr@127.0.0.2:8443/", "https://m.corvadin.co.kr@127.0.0.2:8443/"},
    {"https://a@b@127.0.0.2/", "https://a%40b@127.0.0.2/"},
    {"https://user:pa:ss@m.corvadin.co.kr/", "https://user:pa%3Ass@m.corvadin.co.kr/"},
    {"https://m.corvadin.co.kr%2f@127.0.0.2/", "https://m.corvadin.co.kr%2f@127.0.0.2/"},
    {"https://@127.0.0.2/", "https://127.0.0.2/"},
    {"https://127.0.0.2@/", ""},
    // Percent-escapes and case in the host.
    {"https://127.0.0.%32/", "https://127.0.0.2/"},
    {"https://%31%32%37.0.0.2/", "https://127.0.0.2/"},
    {"https://m%2Ecorvadin.co.kr/", "https://m.corvadin.co.kr/"},
    {"https://M.CORVADIN.CO.KR/", "https://m.corvadin.co.kr/"},
    {"HTTPS://m.corvadin.co.kr/", "https://m.corvadin.co.kr/"},
    {"https://127.0.0.2%2f.m.corvadin.co.kr/", ""},
    {"https://127.0.0.2%00.m.corvadin.co.kr/", ""},
    {"https://m.corvadin.co.kr%20/", ""},
    {"https://m_corvadin.co.kr/", "https://m_corvadin.co.kr/"},
    {"https://\xEC\xBD\x94\xEB\xA5\xB4\xEB\xB0\x94.kr/", "https://xn--2w2b21cm60a.kr/", true},
    {"https://xn--2w2b21cm60a.kr/", "https://xn--2w2b21cm60a.kr/", true},
    // IPv4 in its other spellings.
    {"https://2130706434/", "https://127.0.0.2/"},
    {"https://0x7f000002/", "https://127.0.0.2/"},
    {"https://0x7f.0.0.2/", "https://127.0.0.2/"},
    {"https://0177.0.0.02/", "https://127.0.0.2/"},
    {"https://127.1/", "https://127.0.0.1/"},
    {"https://127.0.0.1./", "https://127.0.0.1/"},
    {"https://127.0.0.256/", ""},
    {"https://1.2.3.4.5/", ""},
    {"https://4294967296/", ""},
    {"https://example.0x/", ""},
    // IPv6.
    {"https://[::1]:8443/", "https://[::1]:8443/"},
    {"https://[0:0:0:0:0:FFFF:7F00:2]/", "https://[::ffff:7f00:2]/"},
    {"https://[::ffff:127.0.0.2]/", "https://[::ffff:7f00:2]/"},
    {"https://[1:0:0:2:0:0:0:3]/", "https://[1:0:0:2::3]/"},
    {"https://[::1/", ""},
    {"https://[::1]x/", ""},
    {"https://[::127.0.0.01]/", ""},
    // Ports.
    {"https://m.corvadin.co.kr:443/", "https://m.corvadin.co.kr/"},
    {"https://m.corvadin.co.kr:0443/", "https://m.corvadin.co.kr/"},
    {"http://m.corvadin.co.kr:80/", "http://m.corvadin.co.kr/"},
    {"https://m.corvadin.co.kr:/", "https://m.corvadin.co.kr/"},
    {"https://m.corvadin.co.kr:65536/", ""},
    {"https://m.corvadin.co.kr:8443:1/", ""},
    {"https://m.corvadin.co.kr:84a3/", ""},
    // Trailing dots stay part of a name.
    {"https://m.corvadin.co.kr.:8443/", "https://m.corvadin.co.kr.:8443/"},
    {"https://m.corvadin.co.kr%2e/", "https://m.corvadin.co.kr./"},
    // Paths, queries and fragments: dot segments and percent-encoding.
    {"https://m.corvadin.co.kr/a/./b/../c/%2e%2E/d", "https://m.corvadin.co.kr/a/d"},
    {"https://m.corvadin.co.kr/..\\..\\x", "https://m.corvadin.co.kr/x"},
    {"https://m.corvadin.co.kr/x y?q=\"<'>`#f\"<`",
     "https://m.corvadin.co.kr/x%20y?q=%22%3C%27%3E`#f%22%3C%60"},
    {"https://m.corvadin.co.kr/\xEA\xB2\xBD\xEB\xA1\x9C?\xEC\xA7\x88#\xEC\xA1\xB0",
     "https://m.corvadin.co.kr/%EA%B2%BD%EB%A1%9C?%EC%A7%88#%EC%A1%B0"},
    {"https://m.corvadin.co.kr/{x}^|", "https://m.corvadin.co.kr/%7Bx%7D%5E|"},
};

}  // namespace corva::test

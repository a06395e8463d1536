/*
 * Checks the formats that the app, the relay and the companion must agree on to the byte: encoded
 * text, signed requests and signal payloads, pairing values, compressed data and the list of STUN
 * servers. Derived values are compared with fixed known answers, while encodings and envelopes are
 * also taken there and back and then damaged in small ways to see them refused. The tests share
 * one constant crypto object and no other state, so they can run in any order. The envelope tests
 * sign with a key pair made anew from the same seed for each test.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/computer/protocol/gzip.h"
#include "app/computer/protocol/link_text.h"
#include "app/computer/protocol/pairing.h"
#include "app/computer/protocol/request_envelope.h"
#include "app/computer/protocol/signed_payload.h"
#include "app/computer/protocol/stun_servers.h"
#include "app/platform/sodium/sodium_crypto.h"

namespace hv::link {
namespace {

// Reads two digits at a time and drops an odd one at the end, so "0b1" gives the single byte 0x0b.
// std::stoi throws if a pair doesn't start with a hex digit but stops quietly at a bad second one,
// so the constants must be well formed.
Bytes fromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

// The text must stand for at most N bytes, because std::copy doesn't check the room in the array;
// 64 digits fill the 32 bytes of a seed. A shorter text leaves zeros at the end.
template <std::size_t N>
std::array<std::uint8_t, N> fixedFromHex(std::string_view hex) {
  std::array<std::uint8_t, N> fixed{};
  const Bytes bytes = fromHex(hex);
  std::copy(bytes.begin(), bytes.end(), fixed.begin());
  return fixed;
}

const platform::SodiumCrypto crypto;

TEST(SodiumCrypto, Ed25519FromSeedMatchesTheKnownAnswer) {
  // The first Ed25519 test vector: a seed, its public key and its signature of no bytes.
  const auto keys = crypto.keyPairFromSeed(
      fixedFromHex<32>("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
  EXPECT_EQ(toHex(keys.publicKey),
            "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // Ed25519 signing uses no random input, so the whole signature can be compared with a fixed
  // value.
  const Bytes signature = crypto.sign(keys, {});
  EXPECT_EQ(toHex(signature),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39"
            "701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(crypto.verify(keys.publicKey, {}, signature));
  EXPECT_FALSE(crypto.verify(keys.publicKey, bytesOf("x"), signature));
  // A signature one byte short, 63 instead of 64, must give false and not be read past its end.
  EXPECT_FALSE(crypto.verify(keys.publicKey, {}, Bytes(signature.begin(), signature.end() - 1)));
}

TEST(SodiumCrypto, DigestsMatchTheKnownAnswers) {
  EXPECT_EQ(toHex(crypto.sha256({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(toHex(crypto.sha256(bytesOf("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  struct Case {
    Bytes key;
    std::string data;
    std::string mac;
  };
  const Case cases[] = {
      {Bytes(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {bytesOf("Jefe"), "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the hash block is hashed first.
      {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toHex(crypto.hmacSha256(c.key, bytesOf(c.data))), c.mac) << c.data;
  EXPECT_EQ(crypto.randomBytes(24).size(), 24u);
  // Two draws of 16 bytes agree by chance once in 2^128, so an equal pair means the source is not
  // random.
  EXPECT_NE(crypto.randomBytes(16), crypto.randomBytes(16));
}

TEST(LinkText, Base64RoundTripsAndRefusesWhatIsNotCanonical) {
  // The lengths go through each case of padding: "f" needs two signs, "fo" one and "foo" none.
  for (std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    const std::string encoded = toBase64(bytesOf(text));
    EXPECT_EQ(fromBase64(encoded), bytesOf(text)) << encoded;
  }
  EXPECT_EQ(toBase64(bytesOf("foobar")), "Zm9vYmFy");
  EXPECT_EQ(toBase64(bytesOf("fo")), "Zm8=");
  // The bits of fb ff fall into the groups 62, 63 and 60, which the URL alphabet writes as "-",
  // "_" and "8". The first two are the characters in which it differs from plain base64, and the
  // padding is left off.
  EXPECT_EQ(toBase64Url(Bytes{0xfb, 0xff}), "-_8");
  // Refused are missing or misplaced padding, a character of the URL alphabet, a space, and bits
  // left over that aren't zero. "Zn==" would decode to the same "f" as "Zg==", but then one value
  // could be written in several ways.
  for (std::string bad : {"Zm8", "Zm9=v", "Zm-=", "Zm9", "Zm9vYg=", "Zn==", "====", "Zg= ="})
    EXPECT_EQ(fromBase64(bad), std::nullopt) << bad;
}

class EnvelopeTest : public ::testing::Test {
 protected:
  platform::Ed25519KeyPair keys = crypto.keyPairFromSeed({});
};

TEST(LinkText, ASentenceNamesTheComputerWhereverItsMarkStands) {
  struct Case {
    const char* sentence;
    const char* name;
    const char* said;
  };
  // The last case shows that text just filled in is not searched again. Otherwise a name holding
  // the mark would be replaced by itself without end.
  for (const Case& c : {Case{"Not connected to {name}.", "Den PC", "Not connected to Den PC."},
                        Case{"{name} and {name}", "A", "A and A"},
                        Case{"No mark here.", "Den PC", "No mark here."},
                        // A name holding the mark is not taken for another place to fill.
                        Case{"{name}!", "{name}", "{name}!"}})
    EXPECT_EQ(link::withName(c.sentence, c.name), c.said) << c.sentence;
}

TEST_F(EnvelopeTest, SignedTextOfAnEmptyPollHashesTheTwoBraces) {
  // The signed text is five lines: the protocol tag, the route, the time, the nonce and the hash
  // of the body in hex. There is no line break at the end; one more byte would change the
  // signature.
  const std::string text = signedRequestText(crypto, "signal/poll", 1700000000, "NONCE", "{}");
  EXPECT_EQ(text, std::string(kProtocolTag) + "\nsignal/poll\n1700000000\nNONCE\n" +
                      toHex(crypto.sha256(bytesOf("{}"))));
  EXPECT_EQ(text.find(".php"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

TEST_F(EnvelopeTest, ASignedEnvelopeReadsBackAndHoldsOnlyAsSent) {
  const RequestEnvelope sent = signRequest(crypto, keys, "server/status", R"({"server_ids":["a"]})",
                                           1700000000, newNonce(crypto));
  const std::string json = sent.toJson();
  EXPECT_EQ(json.find("\"key\""), 1u) << "members keep their order";
  EXPECT_LT(json.find("\"nonce\""), json.find("\"body\""));
  EXPECT_EQ(sent.nonce.size(), 32u);

  const RequestEnvelope read = readEnvelope(json);
  // The route is given by whoever checks, so a request signed for one route doesn't hold for
  // another.
  EXPECT_TRUE(signatureHolds(crypto, read, "server/status"));
  EXPECT_FALSE(signatureHolds(crypto, read, "signal/send"));
  // Each change is made to a fresh copy, so one alteration alone must break the signature. The
  // nonce swaps its first character for "B" if it is "A" and for "A" otherwise, which makes sure
  // that it really differs.
  for (auto change : std::initializer_list<void (*)(RequestEnvelope&)>{
           [](RequestEnvelope& e) { e.body = R"({"server_ids":["b"]})"; },
           [](RequestEnvelope& e) { e.time += 1; },
           [](RequestEnvelope& e) { e.nonce[0] = e.nonce[0] == 'A' ? 'B' : 'A'; },
       }) {
    RequestEnvelope changed = read;
    change(changed);
    EXPECT_FALSE(signatureHolds(crypto, changed, "server/status"));
  }
}

TEST_F(EnvelopeTest, MalformedEnvelopesAreRefused) {
  const RequestEnvelope good = signRequest(crypto, keys, "unpair", "{}", 5, newNonce(crypto));
  // Builds an envelope that differs from a good one in a single member. A discarded value stands
  // for leaving the member out, since null would itself be a value.
  auto with = [&](const char* name, nlohmann::json value) {
    nlohmann::json object = nlohmann::json::parse(good.toJson());
    if (value.is_discarded())
      object.erase(name);
    else
      object[name] = value;
    return object.dump();
  };
  // Several cases come close to being right: "AAAA" is valid base64 but only 3 bytes, 32 equals
  // signs have the length of a nonce but not its alphabet, "[]" is JSON text but no object, an
  // object as body is not text, and the signature is 63 bytes instead of 64.
  const std::string cases[] = {
      "not json",
      "[1]",
      with("key", nlohmann::json::value_t::discarded),
      with("key", "AAAA"),
      with("time", "5"),
      with("time", 5.5),
      with("nonce", "short"),
      with("nonce", std::string(32, '=')),
      with("body", "[]"),
      with("body", nlohmann::json::object()),
      with("sig", toBase64(Bytes(63))),
  };
  for (const auto& text : cases) EXPECT_THROW(readEnvelope(text), MalformedEnvelope) << text;
  // The unchanged envelope is accepted, so the refusals above come from the changes made and not
  // from the base they share.
  EXPECT_NO_THROW(readEnvelope(good.toJson()));
}

TEST_F(EnvelopeTest, SignalPayloadsVerifyOnlyWithTheirKeyAndText) {
  const std::string payload = signPayload(crypto, keys, "offer", R"({"session":"s"})");
  const auto object = nlohmann::json::parse(payload);
  EXPECT_EQ(payload.find("\"type\":\"offer\""), 1u);
  const std::string key = toBase64(keys.publicKey);
  const std::string p = object["p"], sig = object["sig"];
  EXPECT_TRUE(verifyPayload(crypto, key, p, sig));
  // Spells out what is signed: the tag, "/signal", a line break and then p exactly as sent. That
  // is why p with a space added is refused below, though it would parse to the same JSON.
  EXPECT_TRUE(crypto.verify(keys.publicKey, bytesOf(std::string(kProtocolTag) + "/signal\n" + p),
                            *fromBase64(sig)));
  const std::string other = toBase64(crypto.keyPairFromSeed({1}).publicKey);
  struct Case {
    std::string key, p, sig;
  };
  // A signature of 64 bytes takes 88 characters. Its first 84 hold 63 bytes, and adding "==" makes
  // 86, which isn't a multiple of four. Malformed keys and signatures must give false here rather
  // than throw.
  const Case refused[] = {
      {other, p, sig},         {key, p + " ", sig},           {key, p, sig.substr(0, 84) + "=="},
      {"not base64!", p, sig}, {toBase64(Bytes(31)), p, sig}, {key, p, "%%%%"},
  };
  for (const auto& c : refused) EXPECT_FALSE(verifyPayload(crypto, c.key, c.p, c.sig)) << c.sig;
}

// Figures worked out independently of this code, so both sides of a pairing (and anyone
// writing another companion) derive the same values.
TEST(Pairing, DerivationsMatchTheKnownAnswers) {
  const std::string code = "K3W9HT2B6RZNP4DX";
  EXPECT_EQ(pairLookup(crypto, code),
            "fffa68086adcb582cf0efe791aaeb71da81abf6081455a2993488ca374d6ad0d");
  const auto macKey = pairMacKey(crypto, code);
  EXPECT_EQ(appMac(crypto, macKey, "QUJD", "Car \u2013 front"),
            "TxD5noOBLwo1GKuuRhNcR6hMAB7HYINiDXHWTzEj5K0=");
  EXPECT_EQ(serverMac(crypto, macKey, "REVG", "Study"),
            "lu0KLMghK0sndrEwzoXYwDy1w5dY/0wKOFL4fD3vrVc=");
  // Key, public key text and name are the same on both sides here, so the difference can only come
  // from the role being part of what is authenticated.
  EXPECT_NE(serverMac(crypto, macKey, "QUJD", "Car \u2013 front"),
            appMac(crypto, macKey, "QUJD", "Car \u2013 front"))
      << "an app's MAC never passes for a computer's";
}

TEST(Pairing, NewCodesUseTheAlphabetAndReadInGroupsOfFour) {
  const std::string code = newPairCode(crypto);
  ASSERT_EQ(code.size(), kPairCodeLength);
  for (char c : code) EXPECT_NE(kPairCodeAlphabet.find(c), std::string_view::npos) << c;
  EXPECT_NE(newPairCode(crypto), code);
  // Sixteen characters become nineteen: a dash between groups, none at the end.
  EXPECT_EQ(groupedPairCode("K3W9HT2B6RZNP4DX"), "K3W9-HT2B-6RZN-P4DX");
}

TEST(Gzip, RoundTripsAndRefusesDamageAndBombs) {
  const Bytes text = bytesOf(std::string(200'000, 'x') + "end");
  const Bytes packed = gzip(text);
  // The 200,003 bytes shrink to less than a hundredth, so the size of the packed data says little
  // about the size of the result. That is why gunzip takes a limit.
  EXPECT_LT(packed.size(), 2000u);
  EXPECT_EQ(gunzip(packed, text.size()), text);
  // The limit is inclusive: 200,003 passes above and 200,002 throws.
  EXPECT_THROW(gunzip(packed, text.size() - 1), GzipError) << "past the limit";
  // Twenty bytes are more than the 8 of the gzip trailer, so part of the compressed data goes too.
  // SIZE_MAX rules out the limit as the cause of the error.
  EXPECT_THROW(gunzip(Bytes(packed.begin(), packed.end() - 20), SIZE_MAX), GzipError)
      << "cut short";
  EXPECT_THROW(gunzip(bytesOf("{\"tracks\": []}"), SIZE_MAX), GzipError) << "not gzip";
  EXPECT_EQ(gunzip(gzip({}), 0), Bytes{});
}

TEST(StunServers, TheVariableReplacesTheDefaults) {
  EXPECT_EQ(stunServersFrom(nullptr).size(), 3u);
  EXPECT_EQ(stunServersFrom(""), std::vector<std::string>{});
  // Entries are split at commas and trimmed, and blank ones are dropped, so a stray comma doesn't
  // produce a server without an address.
  EXPECT_EQ(stunServersFrom(" stun:a:1, ,stun:b:2,"),
            (std::vector<std::string>{"stun:a:1", "stun:b:2"}));
}

}  // namespace
}  // namespace hv::link

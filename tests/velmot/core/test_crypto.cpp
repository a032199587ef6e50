// Ciphers, checked against outside references: the openssl program (with
// the legacy provider for DES and Blowfish) and python3's cryptography
// package.
#include "velmot/core/crypto.h"
#include "velmot/core/hash.h"
#include "velmot/core/logit.h"
#include "tests/support/testutil.h"
#include "tests/velmot/core/assertrecorder.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using testutil::ReadFile;
using testutil::RunProgram;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// The list that the question hook fills; every test in this file shares it through this reference,
// so clearing it here empties the same list that Asked searches, and tests that expect no reports
// check that it is empty at their end.
std::vector<std::string>& gQuestions = testutil::AskedQuestions();

// Base fixture: the question hook and a temporary directory live for exactly one test, and
// OpensslEnc keeps its input and output files in that directory.
class Crypto : public ::testing::Test {
protected:
    // Declared before dir, so it is constructed before the directory and destroyed after it, and
    // it covers everything the test does.
    testutil::QUESTIONHOOK questionhook_;

    // Searches for a substring across every recorded question and stops at the first match; an
    // empty list gives false. For example, Asked("len%8==0") is true when any recorded text
    // contains that condition.
    bool Asked(char const* expression) const
    {
        for (auto const& q : gQuestions) {
            if (q.find(expression) != std::string::npos)
                return true;
        }
        return false;
    }

    // One pass of `openssl enc` without padding and with a zero chaining
    // value; files rather than pipes carry the data.
    std::string OpensslEnc(char const* cipher, bool decrypt, std::string const& key, std::string const& data)
    {
        // Each call reuses the same two file names, so a pass overwrites the files of the previous
        // pass; chained calls are still safe because each result is read into memory before the
        // next call.
        std::string in = dir.file("enc.in");
        std::string out = dir.file("enc.out");
        WriteFile(in, data);
        // The legacy provider supplies DES and Blowfish, and the default provider stays loaded
        // beside it. -K takes the key as hex, the sixteen zero hex digits make an 8-byte zero
        // chaining value, and -nopad keeps the output as long as the input, so the data must be a
        // whole number of blocks.
        std::vector<std::string> argv = {"openssl", "enc", cipher, "-provider", "legacy", "-provider", "default",
                                         "-K", Hex(key), "-iv", "0000000000000000", "-nopad", "-in", in, "-out", out};
        // Inserted at index 2, directly after "enc", so the cipher name and options follow it
        // unchanged.
        if (decrypt)
            argv.insert(argv.begin() + 2, "-d");
        // EXPECT rather than ASSERT, because a failing ASSERT could not return a value from this
        // helper; on failure the test still fails and the caller gets whatever the output file
        // holds.
        EXPECT_EQ(0, RunProgram(argv));
        return ReadFile(out);
    }

    // Cypher's pem and pubPem initializers call dir.file, which works because this base member is
    // built before the derived members.
    TempDir dir;

public:
    // Writes two lowercase digits per byte, high nibble first: byte 0xAB gives "ab". Reading each
    // byte as unsigned char keeps c >> 4 within 0..15 for bytes above 0x7F. The method is static
    // and public so PythonBlowfish, outside the fixture, can use it.
    static std::string Hex(std::string const& s)
    {
        static char const digits[] = "0123456789abcdef";
        std::string h;
        for (unsigned char c : s) {
            h.push_back(digits[c >> 4]);
            h.push_back(digits[c & 15]);
        }
        return h;
    }
};

// Copies with an explicit length, so NUL bytes inside random data are kept.
BINARY Bin(std::string const& s)
{
    BINARY b;
    b.Make(static_cast<int32_t>(s.size()), s.data());
    return b;
}

// A null Buffer gives an empty string; the explicit Length() keeps embedded NUL bytes.
std::string Str(BINARY const& b)
{
    return std::string(b.Buffer ? b.Buffer : "", static_cast<size_t>(b.Length()));
}

// Each byte is the low 8 bits of one 32-bit draw. The same seed always gives the same bytes, so a
// test and its outside reference see identical input from run to run.
std::string Random(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Reads two characters at a time; the i + 1 < size bound drops an odd last character. A pair that
// is not hexadecimal makes std::stoi throw.
std::string Unhex(std::string const& hex)
{
    std::string s;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        s.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return s;
}

// Blowfish-CBC with a zero chaining value from python3's cryptography
// package (its Blowfish takes any key of 4 to 56 bytes).
std::string PythonBlowfish(std::string const& key, std::string const& data)
{
    // Key and data reach the script as hex arguments; the script prints its cipher text as hex on
    // stdout, which RunProgram captures into out.
    std::string out;
    EXPECT_EQ(0, RunProgram({"python3", "-c",
                             "import sys\n"
                             "from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish\n"
                             "from cryptography.hazmat.primitives.ciphers import Cipher, modes\n"
                             "c = Cipher(Blowfish(bytes.fromhex(sys.argv[1])), modes.CBC(bytes(8))).encryptor()\n"
                             "print((c.update(bytes.fromhex(sys.argv[2])) + c.finalize()).hex())\n",
                             Crypto::Hex(key), Crypto::Hex(data)},
                            &out));
    // print ends its output with a newline; it is removed so only hex pairs reach Unhex.
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return Unhex(out);
}

} // namespace

TEST_F(Crypto, Des3IsThreeCbcPassesAsOpensslComputesThem)
{
    // "Secret" + "Word" is 10 characters, repeated and cut to 24: 10 + 10 + 4.
    std::string const key = DES3::PadKey("Secret", "Word").Buf(); // "SecretWordSecretWordSecr"
    ASSERT_EQ("SecretWordSecretWordSecr", key);
    std::string const plain = Random(40, 1);

    // The reference: encrypt with key part 1, decrypt with part 2, encrypt
    // with part 3, each pass over the whole data with its own chain.
    std::string ref = OpensslEnc("-des-cbc", false, key.substr(0, 8), plain);
    // Key bytes 8 to 15 undo-encrypt the first pass's output as a whole, with a fresh zero chain,
    // before the third pass uses bytes 16 to 23.
    ref = OpensslEnc("-des-cbc", true, key.substr(8, 8), ref);
    ref = OpensslEnc("-des-cbc", false, key.substr(16, 8), ref);
    // With -nopad, 40 bytes of input give five 8-byte blocks back.
    ASSERT_EQ(plain.size(), ref.size());

    // The chains carry on across calls: 16 bytes and then 24 give the same
    // cipher text as 40 bytes at once.
    DES3 sender(key.c_str());
    // The 16 + 24 split gives two and three blocks; both are multiples of 8, as Encrypt requires.
    BINARY first, second;
    ASSERT_TRUE(sender.Encrypt(Bin(plain.substr(0, 16)), first));
    ASSERT_TRUE(sender.Encrypt(Bin(plain.substr(16)), second));
    // The concatenation matches the 40-byte reference only if the second call continues the chains
    // left by the first.
    EXPECT_EQ(ref, Str(first) + Str(second));

    // A separate object starts from zero chains, as the sender did, and must decrypt the pieces in
    // the order they were made.
    DES3 receiver(key.c_str());
    BINARY back1, back2;
    ASSERT_TRUE(receiver.Decrypt(first, back1));
    ASSERT_TRUE(receiver.Decrypt(second, back2));
    EXPECT_EQ(plain, Str(back1) + Str(back2));

    // The raw-buffer forms work in place.
    DES3 inPlace(key.c_str());
    // The same pointer serves as source and destination, so the cipher text replaces the copy of
    // the plain text.
    std::string buffer = plain;
    ASSERT_TRUE(inPlace.Encrypt(buffer.data(), buffer.data(), static_cast<long>(buffer.size())));
    EXPECT_EQ(ref, buffer);
    // Valid keys and block-aligned lengths must not record any question.
    EXPECT_TRUE(gQuestions.empty());
}

TEST_F(Crypto, Des3SameMessageTwiceGivesDifferentCipherTexts)
{
    // "abc" + "xyz" repeated four times fills the 24 bytes exactly.
    std::string const key = DES3::PadKey("abc", "xyz").Buf();
    EXPECT_EQ("abcxyzabcxyzabcxyzabcxyz", key);
    DES3 a(key.c_str());
    BINARY message = Bin("sixteen bytes!!!");
    BINARY c1, c2;
    // The second call starts from the chain left by c1, so the same 16 bytes encrypt differently.
    ASSERT_TRUE(a.Encrypt(message, c1));
    ASSERT_TRUE(a.Encrypt(message, c2));
    EXPECT_NE(Str(c1), Str(c2));
    DES3 b(key.c_str());
    BINARY p1, p2;
    // Decrypting c1 before c2 puts the receiver's chains in the same state the sender had for each
    // message.
    ASSERT_TRUE(b.Decrypt(c1, p1));
    ASSERT_TRUE(b.Decrypt(c2, p2));
    EXPECT_EQ("sixteen bytes!!!", Str(p1));
    EXPECT_EQ("sixteen bytes!!!", Str(p2));

    // A new key starts the chains from zero again.
    ASSERT_TRUE(a.SetKey(key.c_str()));
    // SetKey has just reset a's chains to zero, so this encryption repeats the very first one.
    BINARY again;
    ASSERT_TRUE(a.Encrypt(message, again));
    EXPECT_EQ(Str(c1), Str(again));
}

TEST_F(Crypto, BlowfishAgreesWithOpensslAndPython)
{
    std::string const plain = Random(64, 2);
    struct CASE {
        char const* name;
        std::string key;
    };
    // Keys of 8, 24 and 56 bytes, plus a padded key; the 56-byte key is random and may contain NUL
    // bytes.
    std::vector<CASE> cases = {
        {"8 bytes", "8bytekey"},
        {"16 bytes", BLOWFISH::PadKey("password", "salt").Buf()},
        {"24 bytes", "twenty-four byte key!..."},
        {"56 bytes", Random(56, 3)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // python3 gives the reference for every key length in the list.
        std::string ref = PythonBlowfish(c.key, plain);
        ASSERT_EQ(plain.size(), ref.size());
        // openssl's bf-cbc takes its key as 16 bytes: the check applies there.
        if (c.key.size() == 16) {
            // openssl is consulted only for keys of exactly 16 bytes.
            EXPECT_EQ(ref, OpensslEnc("-bf-cbc", false, c.key, plain));
        }

        // The key is passed with an explicit length, so NUL bytes inside a random key are kept.
        BLOWFISH sender(c.key.data(), static_cast<int>(c.key.size()));
        BINARY a, b;
        // A 24 + 40 split: three and five blocks, with the chain carried across the two calls.
        ASSERT_TRUE(sender.Encrypt(Bin(plain.substr(0, 24)), a));
        ASSERT_TRUE(sender.Encrypt(Bin(plain.substr(24)), b));
        EXPECT_EQ(ref, Str(a) + Str(b));

        BLOWFISH receiver(c.key.data(), static_cast<int>(c.key.size()));
        std::string buffer = Str(a) + Str(b);
        // The receiver decrypts in place in two calls; the second call starts 24 bytes in and
        // relies on the chain left by the first.
        ASSERT_TRUE(receiver.Decrypt(buffer.data(), buffer.data(), 24));
        ASSERT_TRUE(receiver.Decrypt(buffer.data() + 24, buffer.data() + 24, 40));
        EXPECT_EQ(plain, buffer);
    }
    EXPECT_TRUE(gQuestions.empty());
}

TEST_F(Crypto, KeyPadding)
{
    struct CASE {
        char const* a;
        char const* b;
        char const* key;
        bool reported;
    };
    // Blowfish repeats b until the key reaches a multiple of 8: "abcxyz" + "xy" makes 8;
    // "password" is already 8 and stays as it is; "passwords" (9) grows to 16 with "1212121". An
    // empty a stays empty, and an empty b cannot lengthen "abc", so the condition is reported.
    std::vector<CASE> const cases = {
        {"abc", "xyz", "abcxyzxy", false},
        {"password", "salt", "password", false},
        {"passwords", "12", "passwords1212121", false},
        {"", "xyz", "", false},
        {"abc", "", "abc", true}, // nothing to lengthen it with
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.a) + "/" + c.b);
        // Cleared for each case, so Asked sees only what this PadKey call recorded.
        gQuestions.clear();
        EXPECT_STREQ(c.key, BLOWFISH::PadKey(c.a, c.b).Buf());
        EXPECT_EQ(c.reported, Asked("k.Length()>=l && k.Length()%8==0"));
    }
    // DES3 always makes 24 bytes: "a1" twelve times.
    EXPECT_STREQ("a1a1a1a1a1a1a1a1a1a1a1a1", DES3::PadKey("a", "1").Buf());
    // A 25-character input is cut to 24, unlike Blowfish, whose keys only grow.
    EXPECT_STREQ("twenty-five characters!!", DES3::PadKey("twenty-five characters!!!", "x").Buf());
}

TEST_F(Crypto, MisuseIsReportedAndWritesNothing)
{
    // Default-constructed and without a key, every operation fails.
    DES3 noKey;
    char buffer[16] = "untouched";
    EXPECT_FALSE(noKey.Encrypt(buffer, buffer, 16));
    EXPECT_STREQ("untouched", buffer);

    DES3 des;
    // Nine characters fail the 24-character rule, which is recorded as a question.
    EXPECT_FALSE(des.SetKey("too short"));
    EXPECT_TRUE(Asked("strlen(key)==24"));
    ASSERT_TRUE(des.SetKey("123456789012345678901234"));
    gQuestions.clear();
    // Preset to "kept" so the test can show that a failing call leaves its output alone.
    BINARY out = Bin("kept");
    // Five bytes are not a whole 8-byte block.
    EXPECT_FALSE(des.Encrypt(Bin("12345"), out));
    EXPECT_EQ("kept", Str(out));
    EXPECT_TRUE(Asked("len%8==0"));

    BLOWFISH bf;
    gQuestions.clear();
    // The five-character key fails the multiple-of-eight rule, so bf stays without a key and the
    // Decrypt below fails.
    EXPECT_FALSE(bf.SetKey("short", -1));
    EXPECT_TRUE(Asked("len%8==0"));
    EXPECT_FALSE(bf.Decrypt(buffer, buffer, 8));
    EXPECT_STREQ("untouched", buffer);
    ASSERT_TRUE(bf.SetKey("longer key: 16 b", -1));
    // Nine bytes are not a whole block, even with a valid key.
    EXPECT_FALSE(bf.Encrypt(buffer, buffer, 9));
    EXPECT_STREQ("untouched", buffer);
}

TEST_F(Crypto, FillUpPadsToTheBlockSize)
{
    for (int n : {0, 1, 7, 8, 9, 15, 16}) {
        SCOPED_TRACE(n);
        BINARY data = Bin(std::string(static_cast<size_t>(n), 'a'));
        DES3::FillUp(data, '.');
        // Rounds up to the next multiple of 8: n = 9 gives 16 (seven dots), n = 8 stays 8, and n =
        // 0 gets no padding.
        int expected = (n + 7) / 8 * 8;
        EXPECT_EQ(std::string(static_cast<size_t>(n), 'a') + std::string(static_cast<size_t>(expected - n), '.'),
                  Str(data));
    }
}

TEST_F(Crypto, CodeTextForms)
{
    std::string bytes = Random(31, 5);
    // The line form cuts the hex into 60-character lines, each ending in CRLF, including the last:
    // 31 bytes give 62 digits, so 60 + CRLF + 2 + CRLF.
    std::string text = DES3::Code2String(bytes.data(), 31, false).Buf();
    std::string hex = Hex(bytes);
    EXPECT_EQ(hex.substr(0, 60) + "\r\n" + hex.substr(60) + "\r\n", text);
    EXPECT_EQ(hex, DES3::Code2String(bytes.data(), 31, true).Buf());
    // A length of -1 reads up to the terminating NUL, so "abc" gives three bytes.
    EXPECT_EQ("616263", std::string(DES3::Code2String("abc", -1, true).Buf()));
    // Empty input gives empty text, without a line end.
    EXPECT_EQ("", std::string(DES3::Code2String("", 0, false).Buf()));
    // 60 bytes give 120 digits: two full lines, each with its CRLF.
    EXPECT_EQ(Hex(std::string(60, 'z')).substr(0, 60) + "\r\n" + Hex(std::string(60, 'z')).substr(60) + "\r\n",
              DES3::Code2String(std::string(60, 'z').data(), 60, false).Buf());

    char out[64];
    // Decoding skips the CRLF line ends and returns the number of bytes written, 31 here.
    ASSERT_EQ(31, DES3::String2Code(STRING(text.c_str()), out, sizeof out));
    EXPECT_EQ(bytes, std::string(out, 31));
    BINARY grown;
    // The BINARY form sizes its buffer itself.
    ASSERT_EQ(31, DES3::String2Code(STRING(text.c_str()), grown));
    EXPECT_EQ(bytes, Str(grown));
    // Upper and lower case digits both decode, a line break between pairs is skipped, and an
    // output size of exactly 3 is enough.
    EXPECT_EQ(3, DES3::String2Code(STRING("4A4b\r\n4c"), out, 3));
    EXPECT_EQ("JKL", std::string(out, 3));

    // Bounded output, and nothing but hexadecimal pairs.
    struct CASE {
        char const* hex;
        int32_t size;
    };
    // Each case fails: four bytes into room for three, a blank between pairs, an odd digit count,
    // and pairs that are not hexadecimal.
    for (CASE c : {CASE{"41424344", 3}, CASE{"4142 43", 8}, CASE{"414", 8}, CASE{"41zz", 8}}) {
        SCOPED_TRACE(c.hex);
        char small[8] = {};
        EXPECT_EQ(-1, DES3::String2Code(STRING(c.hex), small, c.size));
    }
    EXPECT_TRUE(gQuestions.empty()); // bad text is reported quietly
}

TEST_F(Crypto, DecimalBigNumbers)
{
    for (char const* text : {"0", "65537", "179769313486231590772930519078902473361797697894230657273430081157732675805500963132708477322407536021120113879871393357658789768814416622492847430639474124377767893424865485276302219601246094119453082952085005768838150682342462881473913110540827237163350510684586298239947245938479716304835356329624224137217"}) {
        SCOPED_TRACE(text);
        // The returned number is allocated and belongs to the caller, who frees it with BN_free
        // below.
        bignum_st* n = CYPHER::DecToBigNum(STRING(text));
        ASSERT_NE(nullptr, n);
        // Exact equality also shows that no leading zeros or sign appear; "0" comes back as "0".
        EXPECT_STREQ(text, CYPHER::BigNumToDec(n).Buf());
        BN_free(n);
    }
    // Refused: empty text, a sign, letters, a leading blank and exponent form.
    for (char const* bad : {"", "-5", "12a", " 12", "1e5"}) {
        EXPECT_EQ(nullptr, CYPHER::DecToBigNum(STRING(bad))) << bad;
    }
    // A 6000-digit text is refused, while the long value above is accepted.
    EXPECT_EQ(nullptr, CYPHER::DecToBigNum(STRING(std::string(6000, '9').c_str())));
    // A null number gives empty text.
    EXPECT_EQ(0, CYPHER::BigNumToDec(nullptr).Length());
}

// ---------------------------------------------------------------- CYPHER

namespace {

// The eight part names of a private key text; WritePem and the checks iterate over them in this
// order, and the Python scripts use the same names.
char const* const kKeyParts[] = {"e", "n", "d", "p", "q", "iqmp", "dmp1", "dmq1"};

// Writes key.pem (private) and pub.pem from the decimal parts of a key
// text, as python3's cryptography package builds them.
char const* const kPyPemFromParts = R"(import sys
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives import serialization as s
v = dict(line.split('=', 1) for line in sys.stdin.read().split())
v = {k: int(x) for k, x in v.items()}
pub = rsa.RSAPublicNumbers(v['e'], v['n'])
key = rsa.RSAPrivateNumbers(v['p'], v['q'], v['d'], v['dmp1'], v['dmq1'], v['iqmp'], pub).private_key()
open(sys.argv[1], 'wb').write(key.private_bytes(s.Encoding.PEM, s.PrivateFormat.PKCS8, s.NoEncryption()))
open(sys.argv[2], 'wb').write(key.public_key().public_bytes(s.Encoding.PEM, s.PublicFormat.SubjectPublicKeyInfo))
)";

// Prints the decimal parts of a PEM private key, one "name=value" a line.
char const* const kPyPartsFromPem = R"(import sys
from cryptography.hazmat.primitives import serialization as s
k = s.load_pem_private_key(open(sys.argv[1], 'rb').read(), None).private_numbers()
for name, value in [('e', k.public_numbers.e), ('n', k.public_numbers.n), ('d', k.d), ('p', k.p), ('q', k.q),
                    ('iqmp', k.iqmp), ('dmp1', k.dmp1), ('dmq1', k.dmq1)]:
    print('%s=%d' % (name, value))
)";

class Cypher : public Crypto {
protected:
    // Builds PEM files from a key text and returns their paths.
    void WritePem(HASH const& key)
    {
        // One "name=value" line per part; the script splits its stdin on whitespace and each line
        // at its first "=".
        std::string parts;
        for (char const* name : kKeyParts)
            parts += std::string(name) + "=" + key[name].Buf() + "\n";
        // The parts go in on stdin and the two output paths as arguments; an ASSERT failure here
        // returns only from this helper.
        ASSERT_EQ(0, RunProgram({"python3", "-c", kPyPemFromParts, pem, pubPem}, nullptr, parts));
    }

    std::string Pkeyutl(std::vector<std::string> args, std::string const& input, int* rc = nullptr)
    {
        std::string in = dir.file("pkeyutl.in");
        std::string out = dir.file("pkeyutl.out");
        WriteFile(in, input);
        // Emptied first, so a run that writes nothing cannot leave the previous call's result to
        // be read back.
        WriteFile(out, "");
        std::vector<std::string> argv = {"openssl", "pkeyutl", "-in", in, "-out", out};
        argv.insert(argv.end(), args.begin(), args.end());
        int status = RunProgram(argv);
        // With rc the caller inspects the exit status itself; otherwise a nonzero status fails the
        // test.
        if (rc)
            *rc = status;
        else
            EXPECT_EQ(0, status);
        return ReadFile(out);
    }

    std::string pem = dir.file("key.pem");
    std::string pubPem = dir.file("pub.pem");
};

// Digits only: empty text, a sign or any other character gives false.
bool IsDecimal(STRING const& s)
{
    if (s.Length() == 0)
        return false;
    for (int32_t i = 0; i < s.Length(); ++i) {
        if (s.Buf()[i] < '0' || s.Buf()[i] > '9')
            return false;
    }
    return true;
}

} // namespace

TEST_F(Cypher, GeneratedKeyTextAndRoundTrips)
{
    CYPHER key(1024);
    // 1024 bits give a 128-byte modulus.
    ASSERT_EQ(128, key.Size());
    HASH priv = key.PrivateKey();
    for (char const* name : kKeyParts) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(priv.CheckKey(name));
        EXPECT_TRUE(IsDecimal(priv[name]));
    }
    HASH pub = key.PublicKey();
    // The public text holds exactly two parts, e and n.
    EXPECT_EQ(2, pub.Keys.NumItems());
    EXPECT_STREQ("65537", pub["e"].Buf());
    EXPECT_STREQ(priv["n"].Buf(), pub["n"].Buf());

    // The key text survives its own text form.
    HASH reread{priv.AsString()};
    CYPHER rebuilt(reread);
    EXPECT_EQ(priv.AsString(), rebuilt.PrivateKey().AsString());

    CYPHER publicOnly(pub);
    // 117 = 128 − 11, the longest message the block accepts.
    BINARY message = Bin(Random(117, 8));
    BINARY sealed, opened;
    // Encryption returns the block length and decryption the message length.
    ASSERT_EQ(128, publicOnly.PublicEncrypt(message, sealed));
    ASSERT_EQ(117, rebuilt.PrivateDecrypt(sealed, opened));
    EXPECT_EQ(Str(message), Str(opened));

    BINARY signature, recovered;
    ASSERT_EQ(128, key.PrivateEncrypt(message, signature));
    ASSERT_EQ(117, publicOnly.PublicDecrypt(signature, recovered));
    EXPECT_EQ(Str(message), Str(recovered));
    EXPECT_TRUE(gQuestions.empty());
}

TEST_F(Cypher, BlockLimitIsModulusSizeMinusEleven)
{
    CYPHER key(1024);
    struct CASE {
        size_t length;
        bool fits;
    };
    // 0, 1 and 117 fit a 128-byte block; 118 is one byte over.
    for (CASE c : {CASE{0, true}, CASE{1, true}, CASE{117, true}, CASE{118, false}, CASE{200, false}}) {
        SCOPED_TRACE(c.length);
        gQuestions.clear();
        BINARY in = Bin(Random(c.length, 9));
        for (bool isPublic : {true, false}) {
            BINARY out = Bin("kept");
            int rc = isPublic ? key.PublicEncrypt(in, out) : key.PrivateEncrypt(in, out);
            EXPECT_EQ(c.fits ? 128 : -1, rc);
            if (!c.fits) {
                EXPECT_EQ("kept", Str(out));
            }
        }
        // Cleared for each length, so the report appears exactly for the lengths that do not fit.
        EXPECT_EQ(!c.fits, Asked("in.Length()+11<=n"));
    }

    // Decryption takes exactly one block; a wrong size is data, reported quietly.
    gQuestions.clear();
    // Every length other than 128 fails without recording a question.
    for (size_t length : {0, 127, 129}) {
        BINARY in = Bin(Random(length, 10));
        BINARY out = Bin("kept");
        EXPECT_EQ(-1, key.PrivateDecrypt(in, out));
        EXPECT_EQ(-1, key.PublicDecrypt(in, out));
        EXPECT_EQ("kept", Str(out));
    }
    // A block of the right size whose padding is wrong fails too.
    BINARY noise = Bin(std::string("\x01") + Random(127, 11));
    // The block has the right size, yet its padding check fails.
    BINARY out = Bin("kept");
    EXPECT_EQ(-1, key.PrivateDecrypt(noise, out));
    EXPECT_EQ(-1, key.PublicDecrypt(noise, out));
    EXPECT_EQ("kept", Str(out));
    EXPECT_TRUE(gQuestions.empty());
}

TEST_F(Cypher, AgreesWithOpensslPkeyutlOnAKeyRebuiltFromItsText)
{
    CYPHER key(1024);
    // PEM files built from this key's own text, for openssl to use.
    WritePem(key.PrivateKey());
    std::string const message = Random(117, 12);

    // Ours sealed, openssl opens.
    BINARY plainMessage = Bin(message), sealed;
    ASSERT_EQ(128, key.PublicEncrypt(plainMessage, sealed));
    // pkcs1 padding is chosen explicitly for the decryption.
    EXPECT_EQ(message, Pkeyutl({"-decrypt", "-inkey", pem, "-pkeyopt", "rsa_padding_mode:pkcs1"}, Str(sealed)));

    // openssl seals with the public key, ours opens with the private text.
    CYPHER fromText(key.PrivateKey());
    // The private key object built from text must open a block sealed by openssl.
    std::string theirs = Pkeyutl({"-encrypt", "-pubin", "-inkey", pubPem, "-pkeyopt", "rsa_padding_mode:pkcs1"}, message);
    BINARY in = Bin(theirs), opened;
    ASSERT_EQ(117, fromText.PrivateDecrypt(in, opened));
    EXPECT_EQ(message, Str(opened));

    // Ours signs (private encryption), openssl recovers; and the other way.
    BINARY plain = Bin("short message"), signature;
    // Private encryption gives one 128-byte block, which openssl recovers with the public key.
    ASSERT_EQ(128, key.PrivateEncrypt(plain, signature));
    EXPECT_EQ("short message", Pkeyutl({"-verifyrecover", "-pubin", "-inkey", pubPem}, Str(signature)));
    std::string theirSignature = Pkeyutl({"-sign", "-inkey", pem}, "from openssl");
    CYPHER publicOnly(key.PublicKey());
    BINARY sig = Bin(theirSignature), recovered;
    // 12 is the length of "from openssl".
    ASSERT_EQ(12, publicOnly.PublicDecrypt(sig, recovered));
    EXPECT_EQ("from openssl", Str(recovered));
}

TEST_F(Cypher, KeysMadeByOpensslAreRead)
{
    // A 2048-bit key that openssl makes, read through its decimal parts.
    ASSERT_EQ(0, RunProgram({"openssl", "genrsa", "-out", pem, "2048"}));
    std::string parts;
    ASSERT_EQ(0, RunProgram({"python3", "-c", kPyPartsFromPem, pem}, &parts));
    HASH text;
    std::istringstream lines(parts);
    // Each line is split at its first "=" into part name and value.
    for (std::string line; std::getline(lines, line);) {
        size_t eq = line.find('=');
        ASSERT_NE(std::string::npos, eq);
        text[line.substr(0, eq).c_str()] = STRING(line.substr(eq + 1).c_str());
    }
    CYPHER key(text);
    // 2048 bits give a 256-byte modulus.
    ASSERT_EQ(256, key.Size());
    // 245 = 256 − 11, the largest message that fits.
    BINARY message = Bin(Random(245, 13)), sealed;
    ASSERT_EQ(256, key.PublicEncrypt(message, sealed));
    EXPECT_EQ(Str(message), Pkeyutl({"-decrypt", "-inkey", pem}, Str(sealed)));
    // The key text rebuilt from the parts matches the original text form exactly.
    EXPECT_EQ(text.AsString(), key.PrivateKey().AsString());
}

TEST_F(Cypher, IncompleteKeysFailWithoutCrashing)
{
    CYPHER whole(1024);
    HASH full = whole.PrivateKey();
    BINARY x = Bin("x"), block;
    // A one-byte block sealed with the whole key; each partial key later tries to open it.
    ASSERT_EQ(128, whole.PublicEncrypt(x, block));

    struct CASE {
        char const* name;
        std::vector<char const*> drop; // parts left out
        std::map<std::string, std::string> set; // parts replaced
        bool publicWorks;
        bool privateWorks;
    };
    // In the two last cases the private operations still succeed, so they work with only the parts
    // that remain.
    std::vector<CASE> const cases = {
        {"empty key", {"e", "n", "d", "p", "q", "iqmp", "dmp1", "dmq1"}, {}, false, false},
        {"no modulus", {"n"}, {}, false, false},
        {"no exponent", {"e"}, {}, false, false},
        {"public part only", {"d", "p", "q", "iqmp", "dmp1", "dmq1"}, {}, true, false},
        {"empty private exponent", {}, {{"d", ""}}, true, false},
        {"not a number", {}, {{"n", "12x4"}}, false, false},
        {"negative", {}, {{"e", "-3"}}, false, false},
        {"zero modulus", {}, {{"n", "0"}}, false, false},
        {"no factors", {"p", "q", "iqmp", "dmp1", "dmq1"}, {}, true, true},
        {"half the factors", {"q", "iqmp"}, {}, true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        HASH text;
        for (char const* name : kKeyParts) {
            // Copies every part that is not named in drop.
            if (std::find_if(c.drop.begin(), c.drop.end(), [&](char const* d) { return !strcmp(d, name); }) ==
                c.drop.end())
                text[name] = full[name];
        }
        // Replacements are applied after the copy, so they override the copied values.
        for (auto const& [name, value] : c.set)
            text[name.c_str()] = STRING(value.c_str());
        CYPHER key(text);
        BINARY message = Bin("secret"), out = Bin("kept");
        EXPECT_EQ(c.publicWorks ? 128 : -1, key.PublicEncrypt(message, out));
        EXPECT_EQ(c.privateWorks ? 128 : -1, key.PrivateEncrypt(message, out));
        BINARY opened = Bin("kept");
        // A success returns 1, the length of "x"; a failure leaves opened as "kept".
        EXPECT_EQ(c.privateWorks ? 1 : -1, key.PrivateDecrypt(block, opened));
        EXPECT_EQ(c.privateWorks ? "x" : "kept", Str(opened));
    }
    // A key without any parts: size 0 and an empty public text.
    CYPHER none;
    BINARY out = Bin("kept");
    EXPECT_EQ(-1, none.PublicEncrypt(block, out));
    EXPECT_EQ(-1, none.PublicDecrypt(block, out));
    EXPECT_EQ(0, none.Size());
    EXPECT_EQ(0, none.PublicKey().Keys.NumItems());
    EXPECT_TRUE(gQuestions.empty());
}

namespace velmot_openssl {
// (openssl_lazy.h would turn this file's own OpenSSL calls into its pointers.)
void SetLibraryNamesForTests(char const* crypto, char const* ssl);
} // namespace velmot_openssl

// A machine without libcrypto: every class fails as with a bad key and the
// program goes on; once the library loads again they work.
TEST_F(Crypto, WithoutLibcryptoEveryClassFailsAndTheProgramGoesOn)
{
    struct RESTORE {
        // The destructor restores the library names even when an ASSERT ends the test early.
        ~RESTORE() { velmot_openssl::SetLibraryNamesForTests("libcrypto.so.3", "libssl.so.3"); }
    } restore;
    // Names that no library carries, so libcrypto cannot be loaded.
    velmot_openssl::SetLibraryNamesForTests("libcrypto-of-nobody.so.3", "libssl-of-nobody.so.3");
    char buffer[16] = "untouched";
    {
        // The key has the right length, yet SetKey and Encrypt still fail.
        DES3 des("123456789012345678901234");
        EXPECT_FALSE(des.SetKey("abcdefghijklmnopqrstuvwx"));
        EXPECT_FALSE(des.Encrypt(buffer, buffer, 16));
        BLOWFISH bf("sixteen byte key", 16);
        EXPECT_FALSE(bf.SetKey("longer key: 16 b", -1));
        EXPECT_FALSE(bf.Decrypt(buffer, buffer, 8));
        EXPECT_STREQ("untouched", buffer);

        HASH text;
        text["n"] = "3233";
        text["e"] = "17";
        text["d"] = "2753";
        // Default, generated and text-built keys all end up without a key: size 0 and empty texts.
        for (CYPHER* key : {new CYPHER(), new CYPHER(512), new CYPHER(text)}) {
            BINARY message = Bin("secret"), out = Bin("kept");
            EXPECT_EQ(0, key->Size());
            EXPECT_EQ(0, key->PrivateKey().Keys.NumItems());
            EXPECT_EQ(-1, key->PublicEncrypt(message, out));
            EXPECT_EQ(-1, key->PrivateDecrypt(message, out));
            EXPECT_EQ("kept", Str(out));
            delete key;
        }
        EXPECT_EQ(nullptr, CYPHER::DecToBigNum("12345"));
    }
    // Restored before the checks below, which expect a working library.
    velmot_openssl::SetLibraryNamesForTests("libcrypto.so.3", "libssl.so.3");
    DES3 des;
    EXPECT_TRUE(des.SetKey("abcdefghijklmnopqrstuvwx"));
    EXPECT_TRUE(des.Encrypt(buffer, buffer, 16));
    // Key generation works again once the library loads.
    EXPECT_EQ(128, CYPHER(1024).Size());
}

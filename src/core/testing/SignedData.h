#pragma once

// PKCS#7 SignedData built in code for tests: one with no signer, an SpcIndirectDataContent that
// states a sha256 digest; and the parts of one with a signer, its certificates, a
// countersignature or an RFC 3161 timestamp. The system's libraries read them as signatures
// (and never trust them).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace core::testing {

inline std::vector<std::uint8_t> Der(std::uint8_t tag, const std::vector<std::uint8_t>& content) {
    std::vector<std::uint8_t> out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline std::vector<std::uint8_t> Cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline const std::vector<std::uint8_t> kSignedDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                         0xF7, 0x0D, 0x01, 0x07, 0x02};
inline const std::vector<std::uint8_t> kSha256Oid = {0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
inline const std::vector<std::uint8_t> kSha1Oid = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};

// The ContentInfo of an SpcIndirectDataContent stating a sha256 digest of the image.
inline std::vector<std::uint8_t> IndirectDataStating(const std::vector<std::uint8_t>& digest) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes indirectOid = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};
    const Bytes peImageDataOid = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};
    const Bytes digestInfo = Der(0x30, Cat({Der(0x30, Cat({kSha256Oid, {0x05, 0x00}})), Der(0x04, digest)}));
    const Bytes indirect = Der(0x30, Cat({Der(0x30, peImageDataOid), digestInfo}));
    return Der(0x30, Cat({indirectOid, Der(0xA0, indirect)}));
}

inline std::vector<std::uint8_t> SignedDataStating(const std::vector<std::uint8_t>& digest) {
    const auto signedData =
        Der(0x30, Cat({{0x02, 0x01, 0x01}, {0x31, 0x00}, IndirectDataStating(digest), {0x31, 0x00}}));
    return Der(0x30, Cat({kSignedDataOid, Der(0xA0, signedData)}));
}

// A distinguished name of common names and organisations, as DER lists them: least specific
// first ({"O", "Quarnel"}, {"CN", "Test CA"} reads "CN=Test CA, O=Quarnel").
inline std::vector<std::uint8_t> NameOf(std::initializer_list<std::pair<const char*, const char*>> parts) {
    std::vector<std::uint8_t> rdns;
    for (const auto& [type, value] : parts) {
        const std::vector<std::uint8_t> oid = {0x06, 0x03, 0x55, 0x04,
                                               static_cast<std::uint8_t>(type[0] == 'C' ? 0x03 : 0x0A)};
        const std::string text = value;
        const auto attribute = Der(0x30, Cat({oid, Der(0x13, {text.begin(), text.end()})}));  // PrintableString
        rdns = Cat({rdns, Der(0x31, attribute)});
    }
    return Der(0x30, rdns);
}

inline std::vector<std::uint8_t> Integer(std::uint8_t value) { return {0x02, 0x01, value}; }

// An X.509 certificate of that serial, issuer and subject, valid from 2023-01-01 to 2033-01-01.
// Its key and signature are filler: it is read, never verified.
inline std::vector<std::uint8_t> CertificateOf(std::uint8_t serial, const std::vector<std::uint8_t>& issuer,
                                               const std::vector<std::uint8_t>& subject) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes rsa =
        Der(0x30, Cat({{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, {0x05, 0x00}}));
    const Bytes sha256WithRsa =
        Der(0x30, Cat({{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}, {0x05, 0x00}}));
    Bytes modulus(65, 0xC5);
    modulus[0] = 0x00;  // positive
    const Bytes key = Der(0x30, Cat({Der(0x02, modulus), {0x02, 0x03, 0x01, 0x00, 0x01}}));
    const Bytes keyInfo = Der(0x30, Cat({rsa, Der(0x03, Cat({{0x00}, key}))}));
    const std::string from = "230101000000Z", to = "330101000000Z";
    const Bytes validity = Der(0x30, Cat({Der(0x17, {from.begin(), from.end()}), Der(0x17, {to.begin(), to.end()})}));
    const Bytes tbs =
        Der(0x30, Cat({Der(0xA0, Integer(2)), Integer(serial), sha256WithRsa, issuer, validity, subject, keyInfo}));
    return Der(0x30, Cat({tbs, sha256WithRsa, Der(0x03, Cat({{0x00}, Bytes(64, 0x5A)}))}));
}

// An attribute of a SignerInfo: SEQUENCE { type, SET { value } }.
inline std::vector<std::uint8_t> Attribute(const std::vector<std::uint8_t>& oid,
                                           const std::vector<std::uint8_t>& value) {
    return Der(0x30, Cat({oid, Der(0x31, value)}));
}

inline std::vector<std::uint8_t> SigningTimeAttribute(const std::string& utcTime) {
    return Attribute({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05},
                     Der(0x17, {utcTime.begin(), utcTime.end()}));
}

// A SignerInfo naming its signer by issuer and serial; its signature is filler. Empty
// attribute lists are left out.
inline std::vector<std::uint8_t> SignerInfoOf(const std::vector<std::uint8_t>& issuer, std::uint8_t serial,
                                              const std::vector<std::uint8_t>& digestOid,
                                              const std::vector<std::uint8_t>& signedAttributes,
                                              const std::vector<std::uint8_t>& unsignedAttributes) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes rsa =
        Der(0x30, Cat({{0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}, {0x05, 0x00}}));
    return Der(0x30,
               Cat({Integer(1), Der(0x30, Cat({issuer, Integer(serial)})), Der(0x30, Cat({digestOid, {0x05, 0x00}})),
                    signedAttributes.empty() ? Bytes{} : Der(0xA0, signedAttributes), rsa, Der(0x04, Bytes(64, 0x6B)),
                    unsignedAttributes.empty() ? Bytes{} : Der(0xA1, unsignedAttributes)}));
}

// A ContentInfo of a SignedData over `content` (a ContentInfo) with these certificates and one signer.
inline std::vector<std::uint8_t> SignedDataOf(std::uint8_t version, const std::vector<std::uint8_t>& content,
                                              const std::vector<std::uint8_t>& certificates,
                                              const std::vector<std::uint8_t>& signerInfo) {
    const auto digestAlgorithms = Der(0x31, Der(0x30, Cat({kSha256Oid, {0x05, 0x00}})));
    const auto signedData = Der(0x30, Cat({Integer(version), digestAlgorithms, content,
                                           certificates.empty() ? std::vector<std::uint8_t>{} : Der(0xA0, certificates),
                                           Der(0x31, signerInfo)}));
    return Der(0x30, Cat({kSignedDataOid, Der(0xA0, signedData)}));
}

// The unsigned attribute of a PKCS#9 countersignature by that signer, signed at `utcTime`.
inline std::vector<std::uint8_t> CounterSignatureAttribute(const std::vector<std::uint8_t>& issuer, std::uint8_t serial,
                                                           const std::string& utcTime) {
    return Attribute({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x06},
                     SignerInfoOf(issuer, serial, kSha1Oid, SigningTimeAttribute(utcTime), {}));
}

// The unsigned attribute of an RFC 3161 timestamp (1.3.6.1.4.1.311.3.3.1): a SignedData over a
// TSTInfo of that genTime, signed by the authority whose certificate it carries.
inline std::vector<std::uint8_t> TimestampAttribute(const std::vector<std::uint8_t>& authorityCertificate,
                                                    const std::vector<std::uint8_t>& issuer, std::uint8_t serial,
                                                    const std::string& generalizedTime) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes tstInfoOid = {0x06, 0x0B, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};
    const Bytes imprint = Der(0x30, Cat({Der(0x30, Cat({kSha256Oid, {0x05, 0x00}})), Der(0x04, Bytes(32, 0x11))}));
    const Bytes tstInfo = Der(0x30, Cat({Integer(1),
                                         {0x06, 0x03, 0x2A, 0x03, 0x04},
                                         imprint,
                                         Integer(7),
                                         Der(0x18, {generalizedTime.begin(), generalizedTime.end()})}));
    const Bytes content = Der(0x30, Cat({tstInfoOid, Der(0xA0, Der(0x04, tstInfo))}));
    // A signer of content other than data states its content type and digest.
    const Bytes signedAttributes = Cat(
        {Attribute({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03}, tstInfoOid),
         Attribute({0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04}, Der(0x04, Bytes(32, 0x22)))});
    const Bytes token =
        SignedDataOf(3, content, authorityCertificate, SignerInfoOf(issuer, serial, kSha256Oid, signedAttributes, {}));
    return Attribute({0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x03, 0x03, 0x01}, token);
}

// `image` (a PE32 image with its NT headers at `lfanew`) with a certificate table of one
// entry of `type` holding `body` appended, 8-byte aligned, and the security directory set.
inline std::vector<std::uint8_t> WithCertificateTable(std::vector<std::uint8_t> image, std::uint16_t type,
                                                      const std::vector<std::uint8_t>& body,
                                                      std::uint32_t lfanew = 0x80) {
    const auto length = static_cast<std::uint32_t>(8 + body.size());
    const std::vector<std::uint8_t> header = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8), 0, 0, 0x00, 0x02,
        static_cast<std::uint8_t>(type),   static_cast<std::uint8_t>(type >> 8)};
    const std::size_t tableOffset = image.size();
    image.insert(image.end(), header.begin(), header.end());
    image.insert(image.end(), body.begin(), body.end());
    while (image.size() % 8) image.push_back(0);
    const std::size_t slot = lfanew + 24 + 96 + 4 * 8;  // the security directory, 32-bit layout
    const auto put = [&](std::size_t at, std::size_t value) {
        for (std::size_t i = 0; i < 4; ++i) image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(slot, tableOffset);
    put(slot + 4, image.size() - tableOffset);
    return image;
}

}  // namespace core::testing

// The PKCS#7 SignedData of an Authenticode signature read through Windows' crypt32, and the
// system's verdict on a signed file through wintrust. Compiled in the Windows builds only: the
// rest of the core never sees <windows.h>.
#include <windows.h>
// wincrypt.h, wintrust.h and softpub.h need the types of windows.h first.
#include <wincrypt.h>
#include <wintrust.h>
// WINTRUST_ACTION_GENERIC_VERIFY_V2.
#include <softpub.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/authenticode/Authenticode.h"

namespace core {

namespace {

// crypt32 takes the certificate encoding and the message encoding in one DWORD, so this single
// value serves the CryptMsg, store and certificate calls alike.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// A further signature nested in the signer's unsigned attributes.
constexpr const char* kNestedSignatureOid = "1.3.6.1.4.1.311.2.4.1";
// Each nested signature is copied out of the message, so this bounds how many copies one file can
// cause. The seventeenth adds a note and ends the reading.
constexpr std::size_t kMaxNested = 16;
constexpr const char* kRfc3161TimestampOid = "1.3.6.1.4.1.311.3.3.1";

// unique_ptr calls its deleter only for a pointer that is not null, so a failed open needs no
// check before the handle is wrapped. The same holds for the other owners below.
struct MessageCloser {
    void operator()(void* message) const { CryptMsgClose(message); }
};
using MessagePtr = std::unique_ptr<void, MessageCloser>;
// Flag 0 closes the store without forcing out certificate contexts that are still held, so a
// certificate taken from it may outlive this handle.
struct StoreCloser {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
using StorePtr = std::unique_ptr<void, StoreCloser>;
struct CertificateFree {
    void operator()(const CERT_CONTEXT* certificate) const { CertFreeCertificateContext(certificate); }
};
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;
// CryptDecodeObjectEx with CRYPT_DECODE_ALLOC_FLAG and no decode parameters allocates through
// LocalAlloc. Structure and everything it points to share that one block, so pointers taken from
// it end with the owner.
struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// One DER element: its tag and where its content lies in the view it was read from.
struct Element {
    std::uint8_t tag = 0;
    // Counted from the start of the view, not of the element, so it can be handed back to
    // ReadElement on the same view to step inside.
    std::size_t contentOffset = 0;
    std::size_t length = 0;
    // One past the last content byte, which is where the next sibling starts. It lies at least two
    // bytes after the element's own offset, so loops that step by it move forward.
    std::size_t End() const { return contentOffset + length; }
};

// The element at `offset`, when its header and content lie wholly inside `der`.
std::optional<Element> ReadElement(ByteView der, std::size_t offset) {
    const auto tag = der.U8(offset);
    const auto first = der.U8(offset + 1);
    if (!tag || !first) return std::nullopt;
    // Short form: a length byte below 0x80 is the length itself and the content follows the two
    // header bytes.
    Element element{*tag, offset + 2, *first};
    if (*first & 0x80) {
        // Long form: the low seven bits count the length bytes that follow, most significant
        // first. For 82 01 2C the count is 2, the length 0x012C = 300, and the content begins at
        // offset + 4.
        const std::size_t count = *first & 0x7F;
        // A count of 0 is BER's indefinite length, which DER does not allow. Four bytes at most
        // keep the length within 32 bits, so the shift below cannot overflow size_t.
        if (count == 0 || count > 4) return std::nullopt;
        std::size_t length = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const auto b = der.U8(offset + 2 + i);
            if (!b) return std::nullopt;
            length = length << 8 | *b;
        }
        element.contentOffset = offset + 2 + count;
        element.length = length;
    }
    // Callers dereference the result of Sub for an element without testing it; this check is what
    // lets them.
    if (!der.Fits(element.contentOffset, element.length)) return std::nullopt;
    return element;
}

// The element must come from ReadElement on this same view: its offsets mean nothing in another
// one, and the result of Sub is dereferenced unchecked.
std::vector<std::uint8_t> Content(ByteView der, const Element& element) {
    const auto bytes = der.Sub(element.contentOffset, element.length)->bytes();
    return {bytes.begin(), bytes.end()};
}

// An OID outside the list comes back as its dotted text, so an unknown algorithm still shows up in
// the result.
std::string AlgorithmName(const std::string& oid) {
    if (oid == "1.2.840.113549.2.5") return "md5";
    if (oid == "1.3.14.3.2.26") return "sha1";
    if (oid == "2.16.840.1.101.3.4.2.1") return "sha256";
    if (oid == "2.16.840.1.101.3.4.2.2") return "sha384";
    if (oid == "2.16.840.1.101.3.4.2.3") return "sha512";
    return oid;
}

// The dotted text of a DER OBJECT IDENTIFIER's content.
std::string OidText(const std::vector<std::uint8_t>& content) {
    if (content.empty()) return "";
    // The first byte packs two arcs as 40 * first + second: 0x2A = 42 gives "1.2", and 0x60 = 96
    // gives "2.16".
    std::string text = std::to_string(content[0] / 40) + "." + std::to_string(content[0] % 40);
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < content.size(); ++i) {
        // Later arcs are base 128, seven bits to a byte, with the high bit set on all but the
        // last. 86 48 gives 6 << 7 | 0x48 = 840. An arc whose last byte is missing is not written.
        value = value << 7 | (content[i] & 0x7F);
        if (!(content[i] & 0x80)) {
            text += "." + std::to_string(value);
            value = 0;
        }
    }
    return text;
}

// UTCTime ("YYMMDDhhmmssZ") or GeneralizedTime ("YYYYMMDDhhmmss[.f]Z") as "YYYY-MM-DDThh:mm:ssZ".
std::optional<std::string> TimeText(ByteView der) {
    const auto element = ReadElement(der, 0);
    // 0x17 is the tag of UTCTime, 0x18 that of GeneralizedTime. The two differ only in the digits
    // of the year, so the first is widened to the second's form below.
    if (!element || (element->tag != 0x17 && element->tag != 0x18)) return std::nullopt;
    const auto content = Content(der, *element);
    const std::string raw(content.begin(), content.end());
    std::string digits = raw;
    if (element->tag == 0x17) {
        if (raw.size() < 12) return std::nullopt;
        // X.509's rule for two-digit years: 00 to 49 are 20YY, 50 to 99 are 19YY, which the first
        // digit alone decides. "240131093000Z" becomes "20240131093000Z", and "99..." becomes
        // "1999...".
        digits = (raw[0] < '5' ? "20" : "19") + raw;
    }
    if (digits.size() < 14) return std::nullopt;
    // Only digits are asked for here, not sensible ranges. A month of 13 passes this test and is
    // turned down later, when FileTimeOf converts the text.
    for (std::size_t i = 0; i < 14; ++i)
        if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
    // Cuts the fixed fields out of the first 14 digits, so a fraction of a second is dropped:
    // "20240131093000.5Z" gives "2024-01-31T09:30:00Z".
    return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2) + "T" + digits.substr(8, 2) +
           ":" + digits.substr(10, 2) + ":" + digits.substr(12, 2) + "Z";
}

std::string Utf8(const std::wstring& wide) {
    // The first call only measures. Because the length is passed explicitly, no terminator is
    // counted or written. For empty input the call returns 0, and the text stays empty.
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes, nullptr,
                            nullptr);
    return text;
}

// The name of an attribute as the OpenSSL build writes it: OpenSSL's short name, else the
// OID's dotted text.
std::string AttributeName(const char* oid) {
    // The short names are part of the output and have to match OpenSSL's to the letter. SN is the
    // surname there, while serialNumber is an attribute of the named subject and not the
    // certificate's serial.
    static const struct {
        const char* oid;
        const char* name;
    } kNames[] = {
        {"2.5.4.3", "CN"},
        {"2.5.4.4", "SN"},
        {"2.5.4.5", "serialNumber"},
        {"2.5.4.6", "C"},
        {"2.5.4.7", "L"},
        {"2.5.4.8", "ST"},
        {"2.5.4.9", "street"},
        {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},
        {"2.5.4.12", "title"},
        {"2.5.4.13", "description"},
        {"2.5.4.15", "businessCategory"},
        {"2.5.4.17", "postalCode"},
        {"2.5.4.20", "telephoneNumber"},
        {"2.5.4.41", "name"},
        {"2.5.4.42", "GN"},
        {"2.5.4.43", "initials"},
        {"2.5.4.44", "generationQualifier"},
        {"2.5.4.46", "dnQualifier"},
        {"2.5.4.65", "pseudonym"},
        {"2.5.4.97", "organizationIdentifier"},
        {"1.2.840.113549.1.9.1", "emailAddress"},
        {"1.2.840.113549.1.9.2", "unstructuredName"},
        {"0.9.2342.19200300.100.1.1", "UID"},
        {"0.9.2342.19200300.100.1.25", "DC"},
        {"1.3.6.1.4.1.311.60.2.1.1", "jurisdictionL"},
        {"1.3.6.1.4.1.311.60.2.1.2", "jurisdictionST"},
        {"1.3.6.1.4.1.311.60.2.1.3", "jurisdictionC"},
    };
    // strcmp needs a real string on both sides, which is why NameText replaces a null OID before
    // it calls.
    for (const auto& known : kNames)
        if (std::strcmp(known.oid, oid) == 0) return known.name;
    return oid;
}

// An attribute's value as RFC 2253 writes it (and the OpenSSL build): a backslash before
// , + " \ < > ; and before a # or space that opens the value or a space that ends it; control
// characters as \XX.
std::string EscapedValue(const std::string& value) {
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // Control characters go first also because strchr below would find a zero byte: it counts
        // the string's terminator as part of the string. Bytes of 0x80 and above, the UTF-8
        // sequences, pass through unchanged.
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            // A line feed becomes \0A. The buffer needs four bytes: backslash, two digits and the
            // terminator.
            std::snprintf(hex, sizeof hex, "\\%02X", c);
            text += hex;
            continue;
        }
        const bool special = std::strchr(",+\"\\<>;", c) != nullptr;
        // A value that is one single space meets both conditions but gets one backslash, since the
        // two are joined before anything is written.
        const bool edge = (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' ');
        if (special || edge) text += '\\';
        text += static_cast<char>(c);
    }
    return text;
}

// Most specific part first, ", " between parts and " + " inside one, as the OpenSSL build writes
// names. Built part by part: CertNameToStr quotes values under Wine whatever its flags say.
std::string NameText(const CERT_NAME_BLOB& name) {
    CERT_NAME_INFO* info = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_NAME, name.pbData, name.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                             &info, &size))
        return "";
    // Takes ownership as soon as decoding succeeds, so every way out of the loops frees the block.
    // info and all that rgRDN points to stay valid until the function returns.
    const std::unique_ptr<void, LocalFreer> owner(info);
    std::string text;
    // The encoding lists the broadest part first, so walking backwards turns C, O, CN into
    // "CN=..., O=..., C=...". Testing before the decrement keeps the unsigned counter from
    // wrapping and runs no round for a name without parts.
    for (DWORD i = info->cRDN; i-- > 0;) {
        const CERT_RDN& part = info->rgRDN[i];
        for (DWORD k = 0; k < part.cRDNAttr; ++k) {
            const CERT_RDN_ATTR& attribute = part.rgRDNAttr[k];
            // " + " joins attributes of the same part; ", " opens a later part. Only the very
            // first attribute finds the text empty and gets no separator.
            text += k > 0 ? " + " : text.empty() ? "" : ", ";
            text += AttributeName(attribute.pszObjId ? attribute.pszObjId : "") + "=";
            // The call takes a pointer to a non-const blob, so the descriptor is copied. The bytes
            // it points to are still those of the decoded name.
            CERT_RDN_VALUE_BLOB value = attribute.Value;
            const DWORD length = CertRDNValueToStrW(attribute.dwValueType, &value, nullptr, 0);
            // The length counts the terminator, so 1 means an empty value. The attribute then
            // stays in the name as its key and "=" with nothing after it.
            if (length <= 1) continue;
            std::wstring wide(length, L'\0');
            CertRDNValueToStrW(attribute.dwValueType, &value, wide.data(), length);
            // Drops the terminator the call wrote, which would otherwise be escaped into the text
            // as \00.
            wide.resize(length - 1);
            text += EscapedValue(Utf8(wide));
        }
    }
    return text;
}

// crypt32 keeps a serial number least significant byte first, its sign byte included.
std::string SerialText(const CRYPT_INTEGER_BLOB& serial) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    bool leading = true;
    // Starts at the last byte, the most significant, and so prints in the usual reading order: the
    // bytes 01 8F 00 give "8f01".
    for (DWORD i = serial.cbData; i-- > 0;) {
        const std::uint8_t b = serial.pbData[i];
        // Leading zero bytes, such as the one that keeps a serial positive, are skipped. The test
        // on i keeps the last byte, so a serial of zero prints as "00" instead of nothing.
        if (leading && b == 0 && i > 0) continue;
        leading = false;
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

// The time in an attribute set's signingTime. ReadSignedData passes the signer's authenticated
// attributes, ReadTimestampSigner those of a countersigner.
std::optional<std::string> AttributeTime(const CRYPT_ATTRIBUTES& attributes) {
    for (DWORD i = 0; i < attributes.cAttr; ++i) {
        const auto& attribute = attributes.rgAttr[i];
        if (std::strcmp(attribute.pszObjId, szOID_RSA_signingTime) != 0 || attribute.cValue < 1) continue;
        // The first signingTime that has a value decides. If it cannot be read the result is
        // empty, and no later attribute is tried.
        return TimeText(ByteView({attribute.rgValue[0].pbData, attribute.rgValue[0].cbData}));
    }
    return std::nullopt;
}

// Returns the first value of the first matching attribute that has one. The pointer leads into the
// signer info it was given, so it is valid only while the buffer behind that is.
const CRYPT_ATTR_BLOB* FindAttribute(const CRYPT_ATTRIBUTES& attributes, const char* oid) {
    for (DWORD i = 0; i < attributes.cAttr; ++i)
        if (std::strcmp(attributes.rgAttr[i].pszObjId, oid) == 0 && attributes.rgAttr[i].cValue > 0)
            return &attributes.rgAttr[i].rgValue[0];
    return nullptr;
}

// Asks for the size, then for the bytes. For the signer info parameters the result is a structure
// whose pointers lead into this same buffer, so the caller must keep the vector alive, and
// unchanged, while it uses the structure.
std::optional<std::vector<std::uint8_t>> MessageParam(HCRYPTMSG message, DWORD param, DWORD index = 0) {
    DWORD size = 0;
    if (!CryptMsgGetParam(message, param, index, nullptr, &size)) return std::nullopt;
    std::vector<std::uint8_t> bytes(size);
    if (!CryptMsgGetParam(message, param, index, bytes.data(), &size)) return std::nullopt;
    // The first call may report more than the second one writes; the size is cut to what was
    // really delivered.
    bytes.resize(size);
    return bytes;
}

MessagePtr DecodeMessage(ByteView der) {
    // A message type of 0 lets crypt32 read the type from the message's own header. That is why
    // ReadSignedData still has to ask for it and compare.
    MessagePtr message(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    // CryptMsgUpdate takes its length as a DWORD; anything longer would be cut short by the cast
    // below.
    if (!message || der.size() > 0xFFFFFFFFu) return nullptr;
    // TRUE marks this as the last piece: the message is handed over whole, and it can be queried
    // once this call succeeds.
    if (!CryptMsgUpdate(message.get(), der.bytes().data(), static_cast<DWORD>(der.size()), TRUE)) return nullptr;
    return message;
}

// The subject of the certificate in `store` with that issuer and serial, or empty.
std::string SubjectIn(HCERTSTORE store, const CERT_NAME_BLOB& issuer, const CRYPT_INTEGER_BLOB& serial) {
    // A store that could not be opened arrives here as null and counts as one that lacks the
    // certificate.
    if (!store) return "";
    // The search looks only at the issuer and serial number of this structure, so the other fields
    // can stay zero.
    CERT_INFO wanted{};
    wanted.Issuer = issuer;
    wanted.SerialNumber = serial;
    const CertificatePtr certificate(CertGetSubjectCertificateFromStore(store, kEncoding, &wanted));
    return certificate ? NameText(certificate->pCertInfo->Subject) : "";
}

// The subject of the certificate with that issuer and serial among those a DER ContentInfo of a
// SignedData lists (its [0] certificates), or empty. Under Wine a search of the message store of
// Microsoft's timestamp tokens misses their authority's certificate, which they hold.
std::string SubjectAmong(ByteView contentInfo, const CERT_NAME_BLOB& issuer, const CRYPT_INTEGER_BLOB& serial) {
    // ContentInfo ::= SEQUENCE { contentType, [0] EXPLICIT SignedData }
    // SignedData ::= SEQUENCE { version, digestAlgorithms, encapContentInfo, [0] IMPLICIT certificates, ... }
    const auto outer = ReadElement(contentInfo, 0);
    // Each step runs only if the one before it succeeded, and an empty result travels down the
    // chain. One test after the last step therefore covers all of them.
    const auto type = outer && outer->tag == 0x30 ? ReadElement(contentInfo, outer->contentOffset) : std::nullopt;
    const auto explicitContent = type ? ReadElement(contentInfo, type->End()) : std::nullopt;
    const auto signedData = explicitContent && explicitContent->tag == 0xA0
                                ? ReadElement(contentInfo, explicitContent->contentOffset)
                                : std::nullopt;
    if (!signedData || signedData->tag != 0x30) return "";
    std::size_t at = signedData->contentOffset;
    // Steps over version, digestAlgorithms and encapContentInfo, whose contents do not matter
    // here, to reach the optional certificates.
    for (int field = 0; field < 3; ++field) {
        const auto element = ReadElement(contentInfo, at);
        if (!element) return "";
        at = element->End();
    }
    const auto certificates = ReadElement(contentInfo, at);
    // The certificates are optional in a SignedData. Another tag here means that they were left
    // out.
    if (!certificates || certificates->tag != 0xA0) return "";
    for (std::size_t next = certificates->contentOffset; next < certificates->End();) {
        const auto element = ReadElement(contentInfo, next);
        // ReadElement only guarantees that the element ends inside the whole view. This also holds
        // it inside the certificates field.
        if (!element || element->End() > certificates->End()) return "";
        // Takes the element with its header, from next to its end, because a certificate context
        // is built from the complete encoding and not from its content alone.
        const auto der = *contentInfo.Sub(next, element->End() - next);
        // Moved on before the checks below, so that their continue statements go to the next
        // element.
        next = element->End();
        if (element->tag != 0x30) continue;  // another kind of certificate than X.509
        const CertificatePtr certificate(
            CertCreateCertificateContext(kEncoding, der.bytes().data(), static_cast<DWORD>(der.size())));
        if (!certificate) continue;
        // The compare functions take pointers to non-const blobs. These copies share the caller's
        // bytes.
        CERT_NAME_BLOB wantedIssuer = issuer;
        CRYPT_INTEGER_BLOB wantedSerial = serial;
        if (CertCompareCertificateName(kEncoding, &certificate->pCertInfo->Issuer, &wantedIssuer) &&
            CertCompareIntegerBlob(&certificate->pCertInfo->SerialNumber, &wantedSerial))
            return NameText(certificate->pCertInfo->Subject);
    }
    return "";
}

// The genTime of a TSTInfo: SEQUENCE { version, policy, messageImprint, serialNumber, genTime, ... }.
std::optional<std::string> TstInfoTime(ByteView tst) {
    auto outer = ReadElement(tst, 0);
    // The content may arrive with or without its outer OCTET STRING (tag 0x04), and both forms are
    // read.
    if (outer && outer->tag == 0x04) {  // still wrapped in its OCTET STRING
        // From here on tst is the inner view, so the outer element has to be read again: its old
        // offsets belonged to the wrapped view.
        tst = *tst.Sub(outer->contentOffset, outer->length);
        outer = ReadElement(tst, 0);
    }
    if (!outer || outer->tag != 0x30) return std::nullopt;
    std::size_t at = outer->contentOffset;
    // Skips version, policy, messageImprint and serialNumber, leaving at on genTime.
    for (int field = 0; field < 4; ++field) {
        const auto element = ReadElement(tst, at);
        if (!element) return std::nullopt;
        at = element->End();
    }
    const auto genTime = ReadElement(tst, at);
    if (!genTime) return std::nullopt;
    // TimeText reads an element from offset 0 and needs its tag, so the header goes along with the
    // content.
    return TimeText(*tst.Sub(at, genTime->End() - at));
}

// An RFC 3161 timestamp token (a SignedData over a TSTInfo): its authority, named from the
// token's certificates or else the signature's, and the time it gives. Nothing when the token
// is no message.
std::optional<Signer> TimestampAuthority(ByteView token, HCERTSTORE signatureCertificates) {
    const auto message = DecodeMessage(token);
    if (!message) return std::nullopt;
    Signer by;
    // The CMS form: a timestamp's signer may be named by its key identifier instead.
    if (const auto bytes = MessageParam(message.get(), CMSG_CMS_SIGNER_INFO_PARAM, 0);
        bytes && bytes->size() >= sizeof(CMSG_CMS_SIGNER_INFO)) {
        const auto& tsa = *reinterpret_cast<const CMSG_CMS_SIGNER_INFO*>(bytes->data());
        // For a signer named by key identifier there is no issuer and serial to look up, so those
        // fields and the subject stay as they were created. The digest algorithm and the time are
        // still read.
        if (tsa.SignerId.dwIdChoice == CERT_ID_ISSUER_SERIAL_NUMBER) {
            const auto& id = tsa.SignerId.IssuerSerialNumber;
            by.issuer = NameText(id.Issuer);
            by.serialNumber = SerialText(id.SerialNumber);
            // Opened over the decoded message, which is declared earlier and so is closed after
            // this store.
            const StorePtr tokenCertificates(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message.get()));
            by.subject = SubjectIn(tokenCertificates.get(), id.Issuer, id.SerialNumber);
            // Tried from the nearest source outward: the token's store, then the token's own
            // bytes, then the signature's store. Each step runs only while the subject is still
            // empty.
            if (by.subject.empty()) by.subject = SubjectAmong(token, id.Issuer, id.SerialNumber);
            if (by.subject.empty()) by.subject = SubjectIn(signatureCertificates, id.Issuer, id.SerialNumber);
        }
        by.digestAlgorithm = AlgorithmName(tsa.HashAlgorithm.pszObjId ? tsa.HashAlgorithm.pszObjId : "");
    }
    if (const auto content = MessageParam(message.get(), CMSG_CONTENT_PARAM))
        TakeSigningTime(by, TstInfoTime(ByteView(*content)), SigningTimeSource::Timestamp);
    return by;
}

// Who vouched for the signing time, a countersigner or an RFC 3161 timestamp's authority, and
// that time; the signer takes it where it states none of its own.
void ReadTimestampSigner(const CMSG_SIGNER_INFO& info, HCERTSTORE certificates, SignedData& result) {
    // result.signer must already be set: ReadSignedData creates it, and offers it the signer's own
    // time, before it calls this.
    auto& signer = *result.signer;
    if (const auto* value = FindAttribute(info.UnauthAttrs, szOID_RSA_counterSign)) {
        CMSG_SIGNER_INFO* counter = nullptr;
        DWORD size = 0;
        if (CryptDecodeObjectEx(kEncoding, PKCS7_SIGNER_INFO, value->pbData, value->cbData, CRYPT_DECODE_ALLOC_FLAG,
                                nullptr, &counter, &size)) {
            const std::unique_ptr<void, LocalFreer> owner(counter);
            // Recorded before its time is known. A countersigner without a readable time thus
            // stays in the result, unless an RFC 3161 token below replaces it.
            auto& by = result.timestampSigner.emplace();
            by.issuer = NameText(counter->Issuer);
            by.serialNumber = SerialText(counter->SerialNumber);
            by.subject = SubjectIn(certificates, counter->Issuer, counter->SerialNumber);
            by.digestAlgorithm = AlgorithmName(counter->HashAlgorithm.pszObjId ? counter->HashAlgorithm.pszObjId : "");
            if (TakeSigningTime(by, AttributeTime(counter->AuthAttrs), SigningTimeSource::CounterSignature)) {
                // Only fills a gap: a time the signer stated itself is kept, and the
                // countersigner's is still found in timestampSigner.
                if (!signer.signingTime) TakeSigningTime(signer, by.signingTime, SigningTimeSource::CounterSignature);
                return;
            }
        }
    }
    // Reached when there is no countersignature, or when it could not be decoded or gave no time.
    const auto* value = FindAttribute(info.UnauthAttrs, kRfc3161TimestampOid);
    if (!value) return;
    auto by = TimestampAuthority(ByteView({value->pbData, value->cbData}), certificates);
    // A token that cannot be decoded leaves a countersigner recorded above in place.
    if (!by) return;
    result.timestampSigner = std::move(by);
    if (!signer.signingTime) TakeSigningTime(signer, result.timestampSigner->signingTime, SigningTimeSource::Timestamp);
}

// "YYYY-MM-DDThh:mm:ssZ" as a FILETIME.
std::optional<FILETIME> FileTimeOf(const std::string& text) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // All six numbers must be found, or there is no time. TimeText writes exactly this form, in
    // UTC, which is also what a FILETIME counts in.
    if (std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2uZ", &year, &month, &day, &hour, &minute, &second) != 6)
        return std::nullopt;
    SYSTEMTIME system{};
    system.wYear = static_cast<WORD>(year);
    system.wMonth = static_cast<WORD>(month);
    system.wDay = static_cast<WORD>(day);
    system.wHour = static_cast<WORD>(hour);
    system.wMinute = static_cast<WORD>(minute);
    system.wSecond = static_cast<WORD>(second);
    FILETIME time{};
    // This is where impossible dates such as 31 February fail. The day of the week is ignored by
    // the call and can stay zero.
    if (!SystemTimeToFileTime(&system, &time)) return std::nullopt;
    return time;
}

// The first fault of a chain in the order wintrust's signature check ranks them.
ChainStatus ChainFault(DWORD errors) {
    if (errors == CERT_TRUST_NO_ERROR) return ChainStatus::Trusted;
    // Several bits can be set at once, and the first row that matches wins, so the order is part
    // of the result: an expired chain under an untrusted root reports UntrustedRoot.
    static const struct {
        DWORD bits;
        ChainStatus status;
    } kFaults[] = {
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, ChainStatus::BadSignature},
        {CERT_TRUST_IS_UNTRUSTED_ROOT, ChainStatus::UntrustedRoot},
        {CERT_TRUST_IS_NOT_TIME_VALID, ChainStatus::Expired},
        {CERT_TRUST_IS_REVOKED, ChainStatus::Revoked},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, ChainStatus::WrongUsage},
        {CERT_TRUST_IS_EXPLICIT_DISTRUST, ChainStatus::Distrusted},
        {CERT_TRUST_IS_PARTIAL_CHAIN, ChainStatus::PartialChain},
    };
    for (const auto& fault : kFaults)
        if (errors & fault.bits) return fault.status;
    // Some error is set but none from the table. The chain must still not pass as Trusted.
    return ChainStatus::Untrusted;
}

// The system's verdict on the chain of `certificate` for code signing, with the signature's
// own certificates at hand, at `at` (else now). Revocation is not checked and nothing is fetched.
ChainStatus JudgeChain(const CERT_CONTEXT* certificate, HCERTSTORE certificates, const std::optional<std::string>& at) {
    // The usage list holds pointers to non-const char, so the OID goes into a writable array.
    // Array and list are locals because para only points to them and they must last through the
    // call below.
    char codeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
    LPSTR usages[] = {codeSigning};
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    // A time that cannot be converted is treated like a missing one: the call gets null and judges
    // the chain as of now.
    auto time = at ? FileTimeOf(*at) : std::nullopt;
    const CERT_CHAIN_CONTEXT* chain = nullptr;
    // The null engine is the current user's default one. The signature's certificates only help to
    // build the chain; being among them does not make a root trusted.
    if (!CertGetCertificateChain(nullptr, certificate, time ? &*time : nullptr, certificates, &para,
                                 CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE,
                                 nullptr, &chain) ||
        !chain)
        return ChainStatus::NotBuilt;
    // The status is worked out before the chain context that holds it is freed.
    const auto status = ChainFault(chain->TrustStatus.dwErrorStatus);
    CertFreeCertificateChain(chain);
    return status;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
void ReadIndirectData(ByteView der, SignedData& result) {
    const auto outer = ReadElement(der, 0);
    const auto data = outer && outer->tag == 0x30 ? ReadElement(der, outer->contentOffset) : std::nullopt;
    // The first element, data, is only stepped over. The digest sits in the sibling that starts
    // where data ends.
    const auto digestInfo = data ? ReadElement(der, data->End()) : std::nullopt;
    const auto algorithm =
        digestInfo && digestInfo->tag == 0x30 ? ReadElement(der, digestInfo->contentOffset) : std::nullopt;
    const auto oid = algorithm && algorithm->tag == 0x30 ? ReadElement(der, algorithm->contentOffset) : std::nullopt;
    // A DigestInfo holds the algorithm, itself a sequence that opens with its OID, and then the
    // digest. The digest is therefore found after the whole algorithm, parameters included.
    const auto digest = algorithm ? ReadElement(der, algorithm->End()) : std::nullopt;
    // A digest that was read implies that algorithm and digestInfo were too, so digestInfo can be
    // dereferenced here. The last test rejects a digest that runs past the end of its DigestInfo
    // though still inside the view.
    if (!oid || oid->tag != 0x06 || !digest || digest->tag != 0x04 || digest->End() > digestInfo->End()) {
        result.notes.push_back("the SpcIndirectDataContent's DigestInfo cannot be read");
        return;
    }
    result.indirectDigestAlgorithm = AlgorithmName(OidText(Content(der, *oid)));
    result.indirectDigest = Content(der, *digest);
}

// A certificate's validity bound as "YYYY-MM-DDThh:mm:ssZ".
std::optional<std::string> FileTimeText(const FILETIME& time) {
    SYSTEMTIME system{};
    if (!FileTimeToSystemTime(&time, &system)) return std::nullopt;
    // Roomy on purpose of the types: six WORDs of up to five digits, six separators and the
    // terminator come to 37 bytes.
    char text[80];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", system.wYear, system.wMonth, system.wDay,
                  system.wHour, system.wMinute, system.wSecond);
    return std::string(text);
}

// The certificates the message carries, in its order.
void ReadCertificates(HCRYPTMSG message, SignedData& result) {
    const auto count = MessageParam(message, CMSG_CERT_COUNT_PARAM);
    // Stays 0 when the count cannot be read, and the loop then does nothing.
    DWORD certificates = 0;
    if (count && count->size() >= sizeof certificates) std::memcpy(&certificates, count->data(), sizeof certificates);
    for (DWORD i = 0; i < certificates; ++i) {
        const auto der = MessageParam(message, CMSG_CERT_PARAM, i);
        // A certificate the message does not hand over is passed over without a note; one that is
        // handed over but cannot be parsed gets a note below.
        if (!der) continue;
        const CertificatePtr certificate(
            CertCreateCertificateContext(kEncoding, der->data(), static_cast<DWORD>(der->size())));
        if (!certificate) {
            result.notes.push_back("a certificate of the signature cannot be read");
            continue;
        }
        // The entry is added only once the certificate has been parsed, so the list holds no blank
        // ones.
        auto& info = result.certificates.emplace_back();
        info.subject = NameText(certificate->pCertInfo->Subject);
        info.issuer = NameText(certificate->pCertInfo->Issuer);
        info.serialNumber = SerialText(certificate->pCertInfo->SerialNumber);
        info.notBefore = FileTimeText(certificate->pCertInfo->NotBefore);
        info.notAfter = FileTimeText(certificate->pCertInfo->NotAfter);
        info.der = *der;
    }
}

// The signatures nested in the signer's unsigned attributes, as DER.
void ReadNested(const CMSG_SIGNER_INFO& info, SignedData& result) {
    // Nested signatures may come as several values of one attribute or as several attributes, so
    // both levels are walked, unlike in FindAttribute, which stops at the first value.
    for (DWORD i = 0; i < info.UnauthAttrs.cAttr; ++i) {
        const auto& attribute = info.UnauthAttrs.rgAttr[i];
        if (!attribute.pszObjId || std::strcmp(attribute.pszObjId, kNestedSignatureOid) != 0) continue;
        for (DWORD k = 0; k < attribute.cValue; ++k) {
            if (result.nested.size() == kMaxNested) {
                result.notes.push_back("more than " + std::to_string(kMaxNested) +
                                       " nested signatures; the rest are left out");
                return;
            }
            const auto& value = attribute.rgValue[k];
            // Copied because value points into the signer info buffer, which ReadSignedData
            // releases when it returns. The copy is not decoded here; it has the form
            // ReadSignedData takes.
            result.nested.emplace_back(value.pbData, value.pbData + value.cbData);
        }
    }
}

}  // namespace

// Empty only when the bytes are no message or the message is no SignedData. Every later problem
// becomes a note, and whatever could be read up to then is returned.
std::optional<SignedData> ReadSignedData(ByteView der) {
    const auto message = DecodeMessage(der);
    if (!message) return std::nullopt;
    const auto type = MessageParam(message.get(), CMSG_TYPE_PARAM);
    if (!type || type->size() < sizeof(DWORD)) return std::nullopt;
    DWORD typeValue = 0;
    std::memcpy(&typeValue, type->data(), sizeof typeValue);
    if (typeValue != CMSG_SIGNED) return std::nullopt;

    SignedData result;
    // crypt32 gives this OID as text, with its terminator counted in the size. Comparing that many
    // characters therefore covers the end of the string too, and a longer OID with the same
    // beginning does not match.
    const auto innerType = MessageParam(message.get(), CMSG_INNER_CONTENT_TYPE_PARAM);
    const auto content = MessageParam(message.get(), CMSG_CONTENT_PARAM);
    if (!innerType ||
        std::strncmp(reinterpret_cast<const char*>(innerType->data()), kSpcIndirectDataOid, innerType->size()) != 0)
        result.notes.push_back("the signed content is no SpcIndirectDataContent");
    else if (!content)
        result.notes.push_back("the SpcIndirectDataContent is missing");
    else
        ReadIndirectData(ByteView(*content), result);

    const auto count = MessageParam(message.get(), CMSG_SIGNER_COUNT_PARAM);
    // An unreadable count leaves 0 and is reported like a signature without a signer.
    DWORD signers = 0;
    if (count && count->size() >= sizeof signers) std::memcpy(&signers, count->data(), sizeof signers);
    if (signers < 1) {
        result.notes.push_back("the signature names no signer");
        return result;
    }
    if (signers > 1) result.notes.push_back("the signature has more than one signer; the first is shown");
    // info below is a view into this buffer, and so are its names, serial and attributes. The
    // vector has to live until ReadNested is done.
    const auto infoBytes = MessageParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0);
    if (!infoBytes || infoBytes->size() < sizeof(CMSG_SIGNER_INFO)) {
        result.notes.push_back("the signer cannot be read");
        return result;
    }
    const auto& info = *reinterpret_cast<const CMSG_SIGNER_INFO*>(infoBytes->data());
    auto& signer = result.signer.emplace();
    signer.issuer = NameText(info.Issuer);
    signer.serialNumber = SerialText(info.SerialNumber);
    signer.digestAlgorithm = AlgorithmName(info.HashAlgorithm.pszObjId ? info.HashAlgorithm.pszObjId : "");

    // May be null if the store cannot be opened. The certificate is then taken as missing, and
    // SubjectIn accepts the null.
    const StorePtr store(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message.get()));
    CERT_INFO wanted{};
    wanted.Issuer = info.Issuer;
    wanted.SerialNumber = info.SerialNumber;
    // Looked up here rather than through SubjectIn because JudgeChain needs the certificate itself
    // and not just its subject.
    const CertificatePtr certificate(store ? CertGetSubjectCertificateFromStore(store.get(), kEncoding, &wanted)
                                           : nullptr);
    if (certificate)
        signer.subject = NameText(certificate->pCertInfo->Subject);
    else
        result.notes.push_back("the signer's certificate is not in the signature");

    // Has to come before ReadTimestampSigner, which gives the signer a vouched time only where
    // this line left none.
    TakeSigningTime(signer, AttributeTime(info.AuthAttrs), SigningTimeSource::SignedAttribute);
    ReadTimestampSigner(info, store.get(), result);
    // A time the signer states of itself vouches for nothing: only a countersigner's or a
    // timestamp authority's is the chain's time.
    const auto vouched = result.timestampSigner ? result.timestampSigner->signingTime : std::nullopt;
    // With no vouched time the chain is judged as of now, so a signature without a timestamp reads
    // as expired once its certificate has run out.
    result.chain = certificate ? JudgeChain(certificate.get(), store.get(), vouched) : ChainStatus::NoSignerCertificate;
    ReadCertificates(message.get(), result);
    ReadNested(info, result);
    return result;
}

// Each path returns a value: a file that is missing or unsigned shows as an error code and not as
// an empty result.
std::optional<std::uint32_t> JudgeSignedFile(const std::filesystem::path& file) {
    WINTRUST_FILE_INFO fileInfo{};
    fileInfo.cbStruct = sizeof fileInfo;
    // Points into the caller's path, which outlives both calls below.
    fileInfo.pcwszFilePath = file.c_str();
    WINTRUST_DATA trust{};
    trust.cbStruct = sizeof trust;
    trust.dwUIChoice = WTD_UI_NONE;
    // Revocation lists and missing certificates would be fetched from the network: never.
    trust.fdwRevocationChecks = WTD_REVOKE_NONE;
    trust.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    trust.dwUnionChoice = WTD_CHOICE_FILE;
    trust.pFile = &fileInfo;
    // Verifying leaves state behind that trust keeps a handle to, so a closing call with the same
    // structure has to follow, whatever the verdict.
    trust.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE: there is no interactive user to ask.
    const auto noUser = static_cast<HWND>(INVALID_HANDLE_VALUE);
    // The verdict is this call's return value. The closing call's result is dropped, so it cannot
    // overwrite it.
    const LONG status = WinVerifyTrust(noUser, &action, &trust);
    trust.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(noUser, &action, &trust);
    // Keeps the bits and changes only the sign: success is 0, and TRUST_E_NOSIGNATURE, negative as
    // a LONG, comes out as 0x800B0100.
    return static_cast<std::uint32_t>(status);
}

}  // namespace core

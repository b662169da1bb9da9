// The PKCS#7 SignedData of an Authenticode signature read through OpenSSL's libcrypto, on every
// system but Windows. Every parse is DER with its length given, so OpenSSL stops at the bytes' end.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "core/authenticode/Authenticode.h"

namespace core {

namespace {

// The freeing function is a template argument, so the deleter holds no state, and the aliases
// below tie each OpenSSL type to its own free function. What OpenSSL hands out as borrowed (the
// get0 calls) must not go into one of these.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG_free>>;
using SignerInfoPtr = std::unique_ptr<PKCS7_SIGNER_INFO, Deleter<PKCS7_SIGNER_INFO_free>>;
using TstInfoPtr = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;

// 1.3.6.1.4.1.311.2.1.4, the content type of an Authenticode signature.
constexpr const char* kSpcIndirectDataOid = "1.3.6.1.4.1.311.2.1.4";
// 1.3.6.1.4.1.311.3.3.1, an RFC 3161 timestamp kept as an unsigned attribute.
constexpr const char* kRfc3161TimestampOid = "1.3.6.1.4.1.311.3.3.1";
// 1.3.6.1.4.1.311.2.4.1, a further signature nested in the signer's unsigned attributes.
constexpr const char* kNestedSignatureOid = "1.3.6.1.4.1.311.2.4.1";
// More nested signatures than any real file has; a hostile one is not followed further.
constexpr std::size_t kMaxNested = 16;

// The last argument asks for dotted numbers even where OpenSSL knows a name, so that the result
// can be compared with the OID constants above. Text longer than the buffer is cut but still
// terminated.
std::string OidText(const ASN1_OBJECT* object) {
    char text[128] = {};
    OBJ_obj2txt(text, sizeof text, object, 1);
    return text;
}

// "sha256" for the digests OpenSSL names, the dotted OID for the rest.
std::string AlgorithmName(const ASN1_OBJECT* object) {
    const int nid = OBJ_obj2nid(object);
    switch (nid) {
    case NID_md5: return "md5";
    case NID_sha1: return "sha1";
    case NID_sha256: return "sha256";
    case NID_sha384: return "sha384";
    case NID_sha512: return "sha512";
    }
    return OidText(object);
}

// A missing name, a failed allocation and a failed print all give the empty string, so a caller
// cannot tell them apart. A name encoded as O=Quarnel, then CN=Test CA comes out as "CN=Test CA,
// O=Quarnel".
std::string NameText(const X509_NAME* name) {
    if (!name) return "";
    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) return "";
    // Most specific part first, ", " between parts, UTF-8 kept as it is.
    const unsigned long flags = (XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB & ~XN_FLAG_SEP_MASK) | XN_FLAG_SEP_CPLUS_SPC;
    // The separator is a small number inside the flags, not a set of independent bits.
    // XN_FLAG_RFC2253 brings its own, so it is masked out first; merely adding the new one would
    // select a third separator. Without ESC_MSB, bytes above 127 are not turned into backslash
    // escapes.
    if (X509_NAME_print_ex(bio.get(), name, 0, flags) < 0) return "";
    char* data = nullptr;
    // The data still belongs to the BIO and has no terminating zero, so it is copied by length
    // before the BIO is freed on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 && data ? std::string(data, static_cast<std::size_t>(size)) : "";
}

// Two lower-case digits for each byte, with leading zeros kept: the single byte 0x0A gives "0a".
// The tests compare serials in this form.
std::string SerialText(const ASN1_INTEGER* serial) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    if (!serial) return text;
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    for (int i = 0; i < ASN1_STRING_length(serial); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

std::optional<std::string> TimeText(const ASN1_TIME* time) {
    std::tm tm{};
    // The null test must come first: ASN1_TIME_to_tm takes a null time to mean the current one, so
    // an absent time would otherwise be reported as now.
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return std::nullopt;
    char text[80];  // room for any int, so that gcc sees no truncation
    // std::tm counts years from 1900 and months from 0, so tm_year 120 and tm_mon 1 are printed as
    // 2020-02.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return std::string(text);
}

std::optional<std::string> SignedTime(PKCS7_SIGNER_INFO* info) {
    const ASN1_TYPE* attribute = PKCS7_get_signed_attribute(info, NID_pkcs9_signingTime);
    if (!attribute) return std::nullopt;
    // The type is tested before the union is read, because the attribute may hold another ASN.1
    // value. Both kinds of time are ASN1_STRING underneath and carry their own type, so the
    // utctime member serves for either.
    if (attribute->type == V_ASN1_UTCTIME || attribute->type == V_ASN1_GENERALIZEDTIME)
        return TimeText(attribute->value.utctime);
    return std::nullopt;
}

// The unsigned attribute of that OID, as its DER (the SEQUENCE of a SignerInfo or ContentInfo).
std::optional<std::pair<const unsigned char*, long>> UnsignedSequence(PKCS7_SIGNER_INFO* info, int nid) {
    const ASN1_TYPE* attribute = PKCS7_get_attribute(info, nid);
    // A file can put a value of another type under this OID, and reading the union as a sequence
    // would then be wrong.
    if (!attribute || attribute->type != V_ASN1_SEQUENCE || !attribute->value.sequence) return std::nullopt;
    // An ASN1_TYPE keeps a SEQUENCE with its tag and length, so these bytes can go straight to a
    // d2i function. They are borrowed from the signer info and must not be used after it is freed.
    return std::pair(ASN1_STRING_get0_data(attribute->value.sequence), ASN1_STRING_length(attribute->value.sequence));
}

// The certificate of `certificates` with that issuer and serial: its subject, or empty.
std::string SubjectOf(STACK_OF(X509) * certificates, X509_NAME* issuer, ASN1_INTEGER* serial) {
    if (!certificates || !issuer || !serial) return "";
    // The certificate found is still owned by the stack, so it is not freed here.
    const X509* certificate = X509_find_by_issuer_and_serial(certificates, issuer, serial);
    return certificate ? NameText(X509_get_subject_name(certificate)) : "";
}

// The time a countersignature or an RFC 3161 timestamp gives the signature, and who gave it.
void ReadCounterSignature(PKCS7_SIGNER_INFO* info, STACK_OF(X509) * certificates, SignedData& result) {
    // The caller must have filled result.signer already, since it is dereferenced without a test.
    // The countersignature is tried first and ends the work if it yields a time; otherwise the RFC
    // 3161 token is looked for.
    auto& signer = *result.signer;
    if (const auto der = UnsignedSequence(info, NID_pkcs9_countersignature)) {
        // d2i functions move the pointer they are given past what they read, hence the separate
        // variable.
        const unsigned char* p = der->first;
        const SignerInfoPtr counter(d2i_PKCS7_SIGNER_INFO(nullptr, &p, der->second));
        if (counter) {
            // Filled in before the time is known. A countersigner without a usable time therefore
            // stays in the result, unless a timestamp token that parses replaces it further down.
            auto& by = result.timestampSigner.emplace();
            if (counter->issuer_and_serial) {
                by.issuer = NameText(counter->issuer_and_serial->issuer);
                by.serialNumber = SerialText(counter->issuer_and_serial->serial);
                by.subject =
                    SubjectOf(certificates, counter->issuer_and_serial->issuer, counter->issuer_and_serial->serial);
            }
            if (counter->digest_alg && counter->digest_alg->algorithm)
                by.digestAlgorithm = AlgorithmName(counter->digest_alg->algorithm);
            // The signer's own signed time, where it has one, stays its time.
            if (TakeSigningTime(by, SignedTime(counter.get()), SigningTimeSource::CounterSignature)) {
                if (!signer.signingTime) TakeSigningTime(signer, by.signingTime, SigningTimeSource::CounterSignature);
                return;
            }
        }
    }
    // OpenSSL has no name for the timestamp's OID: look for it by its text.
    std::optional<std::pair<const unsigned char*, long>> der;
    // OpenSSL gives -1 as the size of a null stack, so a signer without unsigned attributes skips
    // the loop. The search ends at the first matching attribute whose first value is a SEQUENCE.
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(info->unauth_attr) && !der; ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(info->unauth_attr, i);
        if (OidText(X509_ATTRIBUTE_get0_object(attribute)) != kRfc3161TimestampOid) continue;
        const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
        if (value && value->type == V_ASN1_SEQUENCE && value->value.sequence)
            der.emplace(ASN1_STRING_get0_data(value->value.sequence), ASN1_STRING_length(value->value.sequence));
    }
    if (!der) return;
    // A timestamp token is CMS: its signer may be named by key identifier, which PKCS#7 cannot read.
    const unsigned char* p = der->first;
    const CmsPtr token(d2i_CMS_ContentInfo(nullptr, &p, der->second));
    if (!token) return;
    // emplace starts from an empty signer, so nothing of a countersigner read above is mixed with
    // the authority's data.
    auto& by = result.timestampSigner.emplace();
    if (STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(token.get());
        infos && sk_CMS_SignerInfo_num(infos) > 0) {
        CMS_SignerInfo* tsa = sk_CMS_SignerInfo_value(infos, 0);
        ASN1_OCTET_STRING* keyId = nullptr;
        X509_NAME* issuer = nullptr;
        ASN1_INTEGER* serial = nullptr;
        // When the token names its signer by key identifier, issuer and serial stay null. The
        // names are then left empty, but the digest algorithm and the time are still read.
        if (CMS_SignerInfo_get0_signer_id(tsa, &keyId, &issuer, &serial) == 1 && issuer && serial) {
            by.issuer = NameText(issuer);
            by.serialNumber = SerialText(serial);
            // Unlike the get0 calls, get1 hands over references of its own, so both the stack and
            // its certificates must be released. A token without certificates may give null, which
            // SubjectOf accepts.
            const std::unique_ptr<STACK_OF(X509), void (*)(STACK_OF(X509)*)> tsaCertificates(
                CMS_get1_certs(token.get()), [](STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); });
            by.subject = SubjectOf(tsaCertificates.get(), issuer, serial);
            // A token may leave out the authority's certificate, so those of the outer signature
            // are tried next.
            if (by.subject.empty()) by.subject = SubjectOf(certificates, issuer, serial);
        }
        X509_ALGOR* digest = nullptr;
        CMS_SignerInfo_get0_algs(tsa, nullptr, nullptr, &digest, nullptr);
        const ASN1_OBJECT* oid = nullptr;
        if (digest) X509_ALGOR_get0(&oid, nullptr, nullptr, digest);
        if (oid) by.digestAlgorithm = AlgorithmName(oid);
    }
    // There are two levels to test: the call can give no slot at all, and the slot is null when
    // the token carries no content. Either way the authority stays in the result without a time.
    ASN1_OCTET_STRING** content = CMS_get0_content(token.get());
    const ASN1_OCTET_STRING* octets = content ? *content : nullptr;
    if (!octets) return;
    const unsigned char* q = ASN1_STRING_get0_data(octets);
    const TstInfoPtr tst(d2i_TS_TST_INFO(nullptr, &q, ASN1_STRING_length(octets)));
    if (!tst) return;
    const auto time = TimeText(TS_TST_INFO_get_time(tst.get()));
    TakeSigningTime(by, time, SigningTimeSource::Timestamp);
    if (!signer.signingTime) TakeSigningTime(signer, time, SigningTimeSource::Timestamp);
}

// The certificates the signature carries.
void ReadCertificates(STACK_OF(X509) * certificates, SignedData& result) {
    // Keeps the order of the signature. A null stack has the size -1, so a signature without
    // certificates adds nothing.
    for (int i = 0; i < sk_X509_num(certificates); ++i) {
        X509* certificate = sk_X509_value(certificates, i);
        auto& info = result.certificates.emplace_back();
        info.subject = NameText(X509_get_subject_name(certificate));
        info.issuer = NameText(X509_get_issuer_name(certificate));
        info.serialNumber = SerialText(X509_get0_serialNumber(certificate));
        info.notBefore = TimeText(X509_get0_notBefore(certificate));
        info.notAfter = TimeText(X509_get0_notAfter(certificate));
        // Starting from null makes i2d_X509 allocate the buffer itself, which is why it is
        // released with OPENSSL_free after the copy. Freeing null is harmless.
        unsigned char* der = nullptr;
        const int size = i2d_X509(certificate, &der);
        if (size > 0 && der) info.der.assign(der, der + size);
        OPENSSL_free(der);
    }
}

// The signatures nested in the signer's unsigned attributes, as DER.
void ReadNested(PKCS7_SIGNER_INFO* info, SignedData& result) {
    for (int i = 0; i < sk_X509_ATTRIBUTE_num(info->unauth_attr); ++i) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(info->unauth_attr, i);
        if (OidText(X509_ATTRIBUTE_get0_object(attribute)) != kNestedSignatureOid) continue;
        // One attribute may hold several signatures, and the OID may occur in several attributes;
        // the limit counts across all of them.
        for (int k = 0; k < X509_ATTRIBUTE_count(attribute); ++k) {
            const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, k);
            if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence) continue;
            // Tested before adding, so exactly 16 give no note, while a seventeenth adds one note
            // and ends the reading.
            if (result.nested.size() == kMaxNested) {
                result.notes.push_back("more than " + std::to_string(kMaxNested) +
                                       " nested signatures; the rest are left out");
                return;
            }
            const unsigned char* bytes = ASN1_STRING_get0_data(value->value.sequence);
            result.nested.emplace_back(bytes, bytes + ASN1_STRING_length(value->value.sequence));
        }
    }
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue, messageDigest DigestInfo }
void ReadIndirectData(const PKCS7* content, SignedData& result) {
    if (!content || OidText(content->type) != kSpcIndirectDataOid) {
        result.notes.push_back("the signed content is no SpcIndirectDataContent");
        return;
    }
    // OpenSSL fills d.other for content types it does not know, so this member may be read only
    // after the OID test above.
    const ASN1_TYPE* other = content->d.other;
    if (!other || other->type != V_ASN1_SEQUENCE || !other->value.sequence) {
        result.notes.push_back("the SpcIndirectDataContent is missing");
        return;
    }
    const unsigned char* p = ASN1_STRING_get0_data(other->value.sequence);
    const long total = ASN1_STRING_length(other->value.sequence);
    // Fixed here because ASN1_get_object moves p; the bytes left are then end - p at each later
    // step.
    const unsigned char* const end = p + total;
    long length = 0;
    int tag = 0, xclass = 0;
    // Into the outer SEQUENCE, then over its first element to the DigestInfo.
    if ((ASN1_get_object(&p, &length, &tag, &xclass, total) & 0x80) || tag != V_ASN1_SEQUENCE) {
        result.notes.push_back("the SpcIndirectDataContent is no SEQUENCE");
        return;
    }
    // Bit 0x80 of the result reports a bad header. The length is compared with what is left behind
    // that header, so the skip below cannot carry p past the end.
    if ((ASN1_get_object(&p, &length, &tag, &xclass, end - p) & 0x80) || length > end - p) {
        result.notes.push_back("the SpcIndirectDataContent's first element is malformed");
        return;
    }
    // If the outer header takes 2 bytes and the first element has a 2-byte header and 3 bytes of
    // content, p stands at 4 here and at 7 after the skip, where the DigestInfo begins.
    p += length;
    // X509_SIG has the same shape as DigestInfo, an algorithm identifier followed by an octet
    // string, so OpenSSL's parser for it is used.
    const X509SigPtr digestInfo(d2i_X509_SIG(nullptr, &p, end - p));
    if (!digestInfo) {
        result.notes.push_back("the SpcIndirectDataContent's DigestInfo cannot be read");
        return;
    }
    const X509_ALGOR* algorithm = nullptr;
    const ASN1_OCTET_STRING* digest = nullptr;
    // Both pointers belong to digestInfo, so the digest is copied into the result before this
    // function returns.
    X509_SIG_get0(digestInfo.get(), &algorithm, &digest);
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    result.indirectDigestAlgorithm = oid ? AlgorithmName(oid) : "";
    if (digest) {
        const unsigned char* bytes = ASN1_STRING_get0_data(digest);
        result.indirectDigest.assign(bytes, bytes + ASN1_STRING_length(digest));
    }
}

}  // namespace

// Gives nothing only when the bytes are no PKCS#7 SignedData. Faults found after that become
// notes, and the result keeps whatever could be read.
std::optional<SignedData> ReadSignedData(ByteView der) {
    const unsigned char* p = der.bytes().data();
    const Pkcs7Ptr pkcs7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!pkcs7 || !PKCS7_type_is_signed(pkcs7.get()) || !pkcs7->d.sign) return std::nullopt;

    SignedData result;
    ReadIndirectData(pkcs7->d.sign->contents, result);

    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(pkcs7.get());
    if (!infos || sk_PKCS7_SIGNER_INFO_num(infos) < 1) {
        result.notes.push_back("the signature names no signer");
        // The content's digest is kept, but certificates and nested signatures are not read for a
        // message without a signer.
        return result;
    }
    if (sk_PKCS7_SIGNER_INFO_num(infos) > 1)
        result.notes.push_back("the signature has more than one signer; the first is shown");
    // Borrowed from pkcs7, like the certificate stack used below. The result holds its own copies
    // and can outlive the message.
    PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    auto& signer = result.signer.emplace();
    if (info->issuer_and_serial) {
        signer.issuer = NameText(info->issuer_and_serial->issuer);
        signer.serialNumber = SerialText(info->issuer_and_serial->serial);
        if (const X509* certificate = X509_find_by_issuer_and_serial(
                pkcs7->d.sign->cert, info->issuer_and_serial->issuer, info->issuer_and_serial->serial))
            signer.subject = NameText(X509_get_subject_name(certificate));
        else
            result.notes.push_back("the signer's certificate is not in the signature");
    }
    if (info->digest_alg && info->digest_alg->algorithm)
        signer.digestAlgorithm = AlgorithmName(info->digest_alg->algorithm);
    // Must run before ReadCounterSignature, which gives the signer a foreign time only if it has
    // none yet.
    TakeSigningTime(signer, SignedTime(info), SigningTimeSource::SignedAttribute);
    ReadCounterSignature(info, pkcs7->d.sign->cert, result);
    ReadCertificates(pkcs7->d.sign->cert, result);
    ReadNested(info, result);
    return result;
}

// An empty result means that no verdict was given, which is different from a bad one.
std::optional<std::uint32_t> JudgeSignedFile(const std::filesystem::path&) { return std::nullopt; }

}  // namespace core

// The test certificate, made with OpenSSL's own API. Linked into the Linux
// tests and into the native TLS front that the Windows tests run on the host.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/http_server.hpp"

namespace launcher::testing {

HttpServer::Tls make_self_signed_cert(const std::filesystem::path& dir) {
    auto fail = [](const char* what) { throw std::runtime_error(std::string("self-signed certificate: ") + what); };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) fail("key");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!cert) fail("X509_new");
    // The value 2 means X.509 version 3, which the subjectAltName extension below requires.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // The certificate is valid from an hour ago until a day from now, so a clock running slightly
    // behind still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer equals subject, which makes the certificate self-signed.
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    // The IP entry lets a client match the certificate to 127.0.0.1. If the extension cannot be
    // built, the certificate is signed without it.
    if (X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
        X509_add_ext(cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) fail("sign");

    HttpServer::Tls out{dir / "cert.pem", dir / "key.pem"};
    auto write = [&](const std::filesystem::path& p, auto fn) {
        // Throws if the file cannot be opened or the PEM writer does not return 1; the file is
        // closed when `f` leaves scope.
        std::unique_ptr<FILE, decltype(&fclose)> f(fopen(p.c_str(), "wb"), &fclose);
        if (!f || fn(f.get()) != 1) fail("write");
    };
    write(out.cert, [&](FILE* f) { return PEM_write_X509(f, cert.get()); });
    // The key is written unencrypted: no cipher and no passphrase.
    write(out.key, [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return out;
}

}  // namespace launcher::testing

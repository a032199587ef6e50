// OpenSSL's functions as velmot, and the modules that link it (the Telnet
// device's TLS), call them: through pointers looked up the first time each
// is called, from libcrypto or libssl loaded then. The program does not
// load the two libraries (5 MB, 20,000 relocations) when it starts, nor
// when it loads its modules, only when something encrypts, hashes, draws
// random bytes or speaks TLS.
//
// Included after the OpenSSL headers, by the files that call OpenSSL and by
// no header: each name below becomes a call through its pointer, with the
// declared type of the function (decltype, unevaluated: no link-time
// reference is left). A function of a library that cannot be loaded ends
// the process with a message, as a missing library did at start before:
// the callers that can fail (a TLS connection, a digest) ask Available
// first and fail with Unavailable's reason instead.
#pragma once

#include <string>

namespace velmot_openssl {

enum class LIBRARY { CRYPTO, SSL };

// Whether the library (and for libssl libcrypto too) can be loaded; it is
// loaded by the first question. Any thread.
bool Available(LIBRARY library);
// Why not: "libssl.so.3 cannot be loaded"; empty when it can.
std::string Unavailable(LIBRARY library);
// Tests: the libraries' names (a name that does not exist stands for a
// machine without them); the next use loads anew.
void SetLibraryNamesForTests(char const* crypto, char const* ssl);

// The function `name` of the library; never null (see above). Any thread.
void* Lookup(LIBRARY library, char const* name);

template <typename F>
F Function(LIBRARY library, char const* name)
{
    return reinterpret_cast<F>(Lookup(library, name));
}

} // namespace velmot_openssl

#define VELMOT_OPENSSL_FN(library, name)                                                                         \
    (*[] {                                                                                                         \
        static auto const fn = velmot_openssl::Function<decltype(&::name)>(velmot_openssl::LIBRARY::library, #name); \
        return fn;                                                                                                 \
    }())

#define BF_cbc_encrypt VELMOT_OPENSSL_FN(CRYPTO, BF_cbc_encrypt)
#define BF_set_key VELMOT_OPENSSL_FN(CRYPTO, BF_set_key)
#define BIO_clear_flags VELMOT_OPENSSL_FN(CRYPTO, BIO_clear_flags)
#define BIO_ctrl VELMOT_OPENSSL_FN(CRYPTO, BIO_ctrl)
#define BIO_free VELMOT_OPENSSL_FN(CRYPTO, BIO_free)
#define BIO_get_data VELMOT_OPENSSL_FN(CRYPTO, BIO_get_data)
#define BIO_get_new_index VELMOT_OPENSSL_FN(CRYPTO, BIO_get_new_index)
#define BIO_int_ctrl VELMOT_OPENSSL_FN(CRYPTO, BIO_int_ctrl)
#define BIO_meth_free VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_free)
#define BIO_meth_get_create VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_get_create)
#define BIO_meth_get_ctrl VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_get_ctrl)
#define BIO_meth_get_destroy VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_get_destroy)
#define BIO_meth_get_puts VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_get_puts)
#define BIO_meth_get_read VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_get_read)
#define BIO_meth_new VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_new)
#define BIO_meth_set_create VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_set_create)
#define BIO_meth_set_ctrl VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_set_ctrl)
#define BIO_meth_set_destroy VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_set_destroy)
#define BIO_meth_set_puts VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_set_puts)
#define BIO_meth_set_read VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_set_read)
#define BIO_meth_set_read_ex VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_set_read_ex)
#define BIO_meth_set_write VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_set_write)
#define BIO_meth_set_write_ex VELMOT_OPENSSL_FN(CRYPTO, BIO_meth_set_write_ex)
#define BIO_new VELMOT_OPENSSL_FN(CRYPTO, BIO_new)
#define BIO_s_mem VELMOT_OPENSSL_FN(CRYPTO, BIO_s_mem)
#define BIO_s_socket VELMOT_OPENSSL_FN(CRYPTO, BIO_s_socket)
#define BIO_set_data VELMOT_OPENSSL_FN(CRYPTO, BIO_set_data)
#define BIO_set_flags VELMOT_OPENSSL_FN(CRYPTO, BIO_set_flags)
#define BIO_set_init VELMOT_OPENSSL_FN(CRYPTO, BIO_set_init)
#define BN_bn2dec VELMOT_OPENSSL_FN(CRYPTO, BN_bn2dec)
#define BN_clear_free VELMOT_OPENSSL_FN(CRYPTO, BN_clear_free)
#define BN_dec2bn VELMOT_OPENSSL_FN(CRYPTO, BN_dec2bn)
#define BN_free VELMOT_OPENSSL_FN(CRYPTO, BN_free)
#define BN_is_zero VELMOT_OPENSSL_FN(CRYPTO, BN_is_zero)
#define BN_num_bits VELMOT_OPENSSL_FN(CRYPTO, BN_num_bits)
#define CRYPTO_free VELMOT_OPENSSL_FN(CRYPTO, CRYPTO_free)
#define DES_ncbc_encrypt VELMOT_OPENSSL_FN(CRYPTO, DES_ncbc_encrypt)
#define DES_set_key_unchecked VELMOT_OPENSSL_FN(CRYPTO, DES_set_key_unchecked)
#define ERR_clear_error VELMOT_OPENSSL_FN(CRYPTO, ERR_clear_error)
#define ERR_error_string_n VELMOT_OPENSSL_FN(CRYPTO, ERR_error_string_n)
#define ERR_get_error VELMOT_OPENSSL_FN(CRYPTO, ERR_get_error)
#define EVP_Digest VELMOT_OPENSSL_FN(CRYPTO, EVP_Digest)
#define EVP_md5 VELMOT_OPENSSL_FN(CRYPTO, EVP_md5)
#define EVP_sha256 VELMOT_OPENSSL_FN(CRYPTO, EVP_sha256)
#define OPENSSL_cleanse VELMOT_OPENSSL_FN(CRYPTO, OPENSSL_cleanse)
#define RAND_bytes VELMOT_OPENSSL_FN(CRYPTO, RAND_bytes)
#define RAND_seed VELMOT_OPENSSL_FN(CRYPTO, RAND_seed)
#define RSA_free VELMOT_OPENSSL_FN(CRYPTO, RSA_free)
#define RSA_generate_key VELMOT_OPENSSL_FN(CRYPTO, RSA_generate_key)
#define RSA_get0_d VELMOT_OPENSSL_FN(CRYPTO, RSA_get0_d)
#define RSA_get0_dmp1 VELMOT_OPENSSL_FN(CRYPTO, RSA_get0_dmp1)
#define RSA_get0_dmq1 VELMOT_OPENSSL_FN(CRYPTO, RSA_get0_dmq1)
#define RSA_get0_e VELMOT_OPENSSL_FN(CRYPTO, RSA_get0_e)
#define RSA_get0_iqmp VELMOT_OPENSSL_FN(CRYPTO, RSA_get0_iqmp)
#define RSA_get0_key VELMOT_OPENSSL_FN(CRYPTO, RSA_get0_key)
#define RSA_get0_n VELMOT_OPENSSL_FN(CRYPTO, RSA_get0_n)
#define RSA_get0_p VELMOT_OPENSSL_FN(CRYPTO, RSA_get0_p)
#define RSA_get0_q VELMOT_OPENSSL_FN(CRYPTO, RSA_get0_q)
#define RSA_new VELMOT_OPENSSL_FN(CRYPTO, RSA_new)
#define RSA_private_decrypt VELMOT_OPENSSL_FN(CRYPTO, RSA_private_decrypt)
#define RSA_private_encrypt VELMOT_OPENSSL_FN(CRYPTO, RSA_private_encrypt)
#define RSA_public_decrypt VELMOT_OPENSSL_FN(CRYPTO, RSA_public_decrypt)
#define RSA_public_encrypt VELMOT_OPENSSL_FN(CRYPTO, RSA_public_encrypt)
#define RSA_set0_crt_params VELMOT_OPENSSL_FN(CRYPTO, RSA_set0_crt_params)
#define RSA_set0_factors VELMOT_OPENSSL_FN(CRYPTO, RSA_set0_factors)
#define RSA_set0_key VELMOT_OPENSSL_FN(CRYPTO, RSA_set0_key)
#define RSA_size VELMOT_OPENSSL_FN(CRYPTO, RSA_size)
#define X509_NAME_print_ex VELMOT_OPENSSL_FN(CRYPTO, X509_NAME_print_ex)
#define X509_VERIFY_PARAM_set1_ip_asc VELMOT_OPENSSL_FN(CRYPTO, X509_VERIFY_PARAM_set1_ip_asc)
#define X509_digest VELMOT_OPENSSL_FN(CRYPTO, X509_digest)
#define X509_free VELMOT_OPENSSL_FN(CRYPTO, X509_free)
#define X509_get_issuer_name VELMOT_OPENSSL_FN(CRYPTO, X509_get_issuer_name)
#define X509_get_subject_name VELMOT_OPENSSL_FN(CRYPTO, X509_get_subject_name)
#define X509_verify_cert_error_string VELMOT_OPENSSL_FN(CRYPTO, X509_verify_cert_error_string)
#define SSL_CIPHER_get_name VELMOT_OPENSSL_FN(SSL, SSL_CIPHER_get_name)
#define SSL_CTX_ctrl VELMOT_OPENSSL_FN(SSL, SSL_CTX_ctrl)
#define SSL_CTX_free VELMOT_OPENSSL_FN(SSL, SSL_CTX_free)
#define SSL_CTX_load_verify_locations VELMOT_OPENSSL_FN(SSL, SSL_CTX_load_verify_locations)
#define SSL_CTX_new VELMOT_OPENSSL_FN(SSL, SSL_CTX_new)
#define SSL_CTX_set_default_verify_paths VELMOT_OPENSSL_FN(SSL, SSL_CTX_set_default_verify_paths)
#define SSL_CTX_set_verify VELMOT_OPENSSL_FN(SSL, SSL_CTX_set_verify)
#define SSL_connect VELMOT_OPENSSL_FN(SSL, SSL_connect)
#define SSL_ctrl VELMOT_OPENSSL_FN(SSL, SSL_ctrl)
#define SSL_free VELMOT_OPENSSL_FN(SSL, SSL_free)
#define SSL_get0_param VELMOT_OPENSSL_FN(SSL, SSL_get0_param)
#define SSL_get1_peer_certificate VELMOT_OPENSSL_FN(SSL, SSL_get1_peer_certificate)
#define SSL_get_current_cipher VELMOT_OPENSSL_FN(SSL, SSL_get_current_cipher)
#define SSL_get_error VELMOT_OPENSSL_FN(SSL, SSL_get_error)
#define SSL_get_verify_result VELMOT_OPENSSL_FN(SSL, SSL_get_verify_result)
#define SSL_get_version VELMOT_OPENSSL_FN(SSL, SSL_get_version)
#define SSL_new VELMOT_OPENSSL_FN(SSL, SSL_new)
#define SSL_pending VELMOT_OPENSSL_FN(SSL, SSL_pending)
#define SSL_read VELMOT_OPENSSL_FN(SSL, SSL_read)
#define SSL_read_ex VELMOT_OPENSSL_FN(SSL, SSL_read_ex)
#define SSL_set1_host VELMOT_OPENSSL_FN(SSL, SSL_set1_host)
#define SSL_set_bio VELMOT_OPENSSL_FN(SSL, SSL_set_bio)
#define SSL_write VELMOT_OPENSSL_FN(SSL, SSL_write)
#define SSL_write_ex VELMOT_OPENSSL_FN(SSL, SSL_write_ex)
#define TLS_client_method VELMOT_OPENSSL_FN(SSL, TLS_client_method)

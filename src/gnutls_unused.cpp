// Part of the service binary only. libcurl links librtmp, which links GnuTLS, and GnuTLS
// initialises itself (its crypto back end, ASN.1 tables, the PKCS#11 modules of p11-kit) from a
// load-time constructor: 1 MB of resident pages for a library nothing here calls, since the
// client speaks only https, through OpenSSL. GnuTLS asks this weak hook, exported by the
// executable, whether to skip that; a program that did call GnuTLS would initialise it itself.
extern "C" __attribute__((visibility("default"), used)) int _gnutls_global_init_skip() { return 1; }

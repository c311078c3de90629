int placeholder_unused_symbol_TrustInstallTest = 0;

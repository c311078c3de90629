int placeholder_unused_symbol_CabinetTrustTest = 0;

int placeholder_unused_symbol_TrustListTest = 0;

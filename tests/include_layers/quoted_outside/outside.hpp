// Lies beside src/, not in it.

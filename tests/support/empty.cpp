// Keeps the test support library valid while it has no other sources.

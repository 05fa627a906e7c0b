// Placeholder translation unit for a library with no units yet.

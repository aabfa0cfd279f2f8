"""What the assistants' tokens would cost: their own logs read once, summed per day in the history
file, and priced at list prices kept as data."""

// Placeholder until the widget pop-out lands: same signature, does nothing.
export async function popOutWidget(_provider: string): Promise<void> {}

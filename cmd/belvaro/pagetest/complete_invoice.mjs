// A complete invoice the core accepts, as the creation form holds it once typed in.
export const complete = {
  number: 'RE-2026-0001',
  buyerReference: '04011000-12345-03',
  seller: {
    name: 'Muster Bau GmbH', street: 'Hauptstraße 1', zip: '10115', city: 'Berlin', country: 'DE', vatId: 'DE123456789',
    eAddress: 'rechnung@muster.example', contactName: 'Anna Muster', phone: '030 123456', email: 'anna@muster.example',
  },
  buyer: { name: 'Kunde AG', street: 'Ring 5', zip: '80331', city: 'München', country: 'DE', eAddress: 'eingang@kunde.example' },
  payment: { means: '58', iban: 'DE02120300000000202051', bic: 'BYLADEM1001', accountName: 'Muster Bau GmbH' },
  lines: [{ name: 'Montage', description: '', articleNo: '', quantity: '2', unit: 'HUR', price: '80', vatRate: '19' }],
};

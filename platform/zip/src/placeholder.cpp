// placeholder until this folder's code lands
